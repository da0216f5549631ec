#include "app/status_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <mutex>

namespace velmar {

namespace {

// A label: screen readers read a label's name as its text.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* status = dynamic_cast<StatusText*>(object))
        return new QAccessibleWidget(status, QAccessible::StaticText);  // Qt's cache owns it
    return nullptr;
}

}  // namespace

StatusText::StatusText(QWidget* parent) : QWidget(parent) {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
    setObjectName(QStringLiteral("status"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void StatusText::SetText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    // The failure's explanation comes on a second line; one spoken sentence.
    QString spoken = text;
    spoken.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setAccessibleName(spoken);  // sends the name change
}

}  // namespace velmar
