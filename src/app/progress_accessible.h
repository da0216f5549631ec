#pragma once
// What assistive technologies (screen readers) learn of the progress bar: a
// progress bar whose name is the text it shows (the caption, or the percentage)
// and whose value is its position from 0 to 100. The bar paints that text
// itself, so without this a screen reader would find an empty widget.
#include <QAccessibleWidget>

namespace velmar {

class TextProgressWindow;

class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(TextProgressWindow* window);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // The value: read-only, the user cannot move the bar.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // Makes Qt answer with this interface for every progress bar window; any
    // thread, any number of times.
    static void Install();
};

}  // namespace velmar
