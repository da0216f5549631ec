#include "app/about_dialog.h"

namespace velmar {

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(kTemplate, parent, Colors::System) {}

}  // namespace velmar
