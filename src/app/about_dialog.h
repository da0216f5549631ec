#pragma once
// The About box, built from template 100 of the current module: the program's
// icon, name and version and a second line, in the system's colours.
#include "app/template_dialog.h"

namespace velmar {

class AboutDialog final : public TemplateDialog {
public:
    static constexpr int kTemplate = 100;

    explicit AboutDialog(QWidget* parent);
};

}  // namespace velmar
