#pragma once
// The About box: the program's name and version, in the current language.
#include <QDialog>

namespace velmar {

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(QWidget* parent);
};

}  // namespace velmar
