#pragma once
// The small settings glyph (a gear) in a corner of the banner: it shows that
// the window has commands, and a click opens the same menu as a right click.
#include <QAbstractButton>

namespace velmar {

class SettingsButton final : public QAbstractButton {
public:
    explicit SettingsButton(QWidget* parent);

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kSide = 22;
};

}  // namespace velmar
