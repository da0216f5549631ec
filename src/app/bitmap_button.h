#pragma once
// A push button that shows a picture (a flag of the language dialog) on the
// dialog's black: the picture keeps its proportions inside a thin light frame,
// so that dark edges (the black stripe of the German flag) stay apart from the
// dialog; a marked button (the current language) has a wide frame in the
// highlight colour; the keyboard focus is a dashed white rectangle around it.
#include <QPushButton>

namespace velmar {

class BitmapButton final : public QPushButton {
public:
    explicit BitmapButton(QWidget* parent);

    void SetMarked(bool marked);
    bool marked() const { return marked_; }

    // Insets from the button's edge, in pixels: the focus rectangle, the mark,
    // and the room around the picture.
    static constexpr int kFocusInset = 1;
    static constexpr int kMarkInset = 4;
    static constexpr int kMarkWidth = 3;
    static constexpr int kPictureInset = 9;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool marked_ = false;
};

}  // namespace velmar
