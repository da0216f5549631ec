#include "app/about_dialog.h"

#include <QLabel>

#include <string>

#include "devicelink/database_source.h"
#include "platform/resource_module.h"
#include "workflow/update_state.h"

namespace velmar {

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(kTemplate, parent, Colors::System) {}

void AboutDialog::OnInitDialog() {
    const std::string summary = DatabaseSummaryText();
    if (summary.empty() || findChild<QLabel*>(QStringLiteral("database")) != nullptr)
        return;
    std::string text = "Camera database: %s";
    LoadResourceString(kStringDatabaseInUse, text);
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, summary);
    // Below the template's controls, across the box, which grows to hold it:
    // a path may be long, and the template has no room for it.
    const int margin = BaseUnits().width() * 7 / 4;
    auto* label = new QLabel(QString::fromStdString(text), this);
    label->setObjectName(QStringLiteral("database"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int width = this->width() - 2 * margin;
    const int height = label->heightForWidth(width);
    label->setGeometry(margin, this->height(), width, height);
    setFixedSize(this->width(), this->height() + height + margin);
    label->show();
}

}  // namespace velmar
