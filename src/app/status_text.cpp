#include "app/status_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>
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
    setFocusPolicy(Qt::TabFocus);
}

void StatusText::focusInEvent(QFocusEvent* event) {
    // The window's first focus lands here too; only Tab's is shown.
    framed_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void StatusText::focusOutEvent(QFocusEvent* event) {
    framed_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void StatusText::paintEvent(QPaintEvent*) {
    if (!framed_ || !hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void StatusText::SetText(const QString& text, const QString& note) {
    // Lines as the view draws them, read one after the other.
    auto spoken = [](QString lines) { return lines.replace(QLatin1Char('\n'), QLatin1Char(' ')); };
    // The note first: a reader that speaks the new name then finds it in place.
    if (const QString description = spoken(note); description != accessibleDescription())
        setAccessibleDescription(description);  // sends the description change
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(spoken(text));  // sends the name change
}

}  // namespace velmar
