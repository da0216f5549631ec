#pragma once
// The About box, built from template 100 of the current module: the program's
// icon, name and version and a second line, in the system's colours; under
// them, once the database was judged at start, which camera database the
// updates use (file, date, number of cameras).
#include "app/template_dialog.h"

namespace velmar {

class AboutDialog final : public TemplateDialog {
public:
    static constexpr int kTemplate = 100;

    explicit AboutDialog(QWidget* parent);

    void OnInitDialog() override;
};

}  // namespace velmar
