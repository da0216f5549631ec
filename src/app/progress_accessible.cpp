/*
 * Connects the progress bar window to Qt's accessibility. Once Install() has registered the
 * factory, Qt asks it for an object's interface, and the answers are read from the window's
 * control at each query, so no copy of the bar's state is kept here.
 */
#include "app/progress_accessible.h"

#include <mutex>

#include "app/text_progress_ctrl.h"

namespace velmar {

namespace {

QAccessibleInterface* Factory(const QString&, QObject* object) {
    // Null for other objects lets Qt try its other factories.
    if (auto* window = dynamic_cast<TextProgressWindow*>(object))
        return new ProgressAccessible(window);  // owned by Qt's accessibility cache
    return nullptr;
}

}  // namespace

ProgressAccessible::ProgressAccessible(TextProgressWindow* window)
    : QAccessibleWidget(window, QAccessible::ProgressBar) {}

void ProgressAccessible::Install() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}

QString ProgressAccessible::text(QAccessible::Text t) const {
    const auto* window = static_cast<const TextProgressWindow*>(widget());
    // While the window has no control, the base class answers instead.
    if ((t == QAccessible::Name || t == QAccessible::Value) && window->control() != nullptr)
        return QString::fromStdString(window->control()->ShownText());
    return QAccessibleWidget::text(t);
}

void* ProgressAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast matters: the result is a void pointer, so it must already point at the value
    // interface's part of this object.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QVariant ProgressAccessible::currentValue() const {
    const auto* window = static_cast<const TextProgressWindow*>(widget());
    return window->control() != nullptr ? window->control()->GetPos() : 0;
}

QVariant ProgressAccessible::maximumValue() const {
    const auto* window = static_cast<const TextProgressWindow*>(widget());
    // Without a control the range is 0 to 100, with the position at 0.
    return window->control() != nullptr ? window->control()->state().m_upper : 100;
}

QVariant ProgressAccessible::minimumValue() const {
    const auto* window = static_cast<const TextProgressWindow*>(widget());
    return window->control() != nullptr ? window->control()->state().m_lower : 0;
}

QVariant ProgressAccessible::minimumStepSize() const {
    return 1;
}

}  // namespace velmar
