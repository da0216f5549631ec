/*
 * Paints a push button entirely by itself: black ground, scaled picture, thin frame, then mark and
 * focus rectangles on top. paintEvent reads the button's state afresh, so a change only has to ask
 * for a repaint.
 */
#include "app/bitmap_button.h"

#include <QPainter>

namespace velmar {

BitmapButton::BitmapButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Enter chooses the button that has the focus.
    setAutoDefault(true);
    // Makes the button repaint when the pointer enters or leaves, which the frame colour in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
}

void BitmapButton::SetMarked(bool marked) {
    if (marked_ == marked)
        return;
    marked_ = marked;
    update();
}

void BitmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    // The picture at its own proportions, as large as the room allows.
    const QRect room =
        rect().adjusted(kPictureInset, kPictureInset, -kPictureInset, -kPictureInset);
    const QPixmap picture = icon().pixmap(iconSize().isValid() ? iconSize() : room.size());
    QRect area;
    if (!picture.isNull()) {
        const QSize size =
            picture.deviceIndependentSize().toSize().scaled(room.size(), Qt::KeepAspectRatio);
        area = QRect(QPoint(0, 0), size);
        area.moveCenter(room.center());
        if (isDown())
            area.translate(1, 1);
        // A picture drawn smaller than it is keeps its edges even, at any scale.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(area, picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    } else {
        area = room;
    }
    const bool lit = underMouse() || isDown();
    painter.setPen(lit ? QColor(Qt::white) : QColor(0xA0, 0xA0, 0xA0));
    // A one-pixel pen reaches one pixel past the rectangle's width: a picture over columns 10 to
    // 29 gets its lines at 9 and 30, just outside it.
    painter.drawRect(area.adjusted(-1, -1, 0, 0));

    if (marked_) {
        QPen mark(palette().color(QPalette::Active, QPalette::Highlight), kMarkWidth);
        mark.setJoinStyle(Qt::MiterJoin);
        painter.setPen(mark);
        const int half = kMarkWidth / 2;
        // The pen is centred on its line, so half its width is added to the inset: the left line
        // at 5 covers columns 4 to 6.
        painter.drawRect(rect().adjusted(kMarkInset + half, kMarkInset + half,
                                         -kMarkInset - half - 1, -kMarkInset - half - 1));
    }
    if (hasFocus()) {
        QPen focus(Qt::white, 1, Qt::DashLine);
        painter.setPen(focus);
        painter.drawRect(
            rect().adjusted(kFocusInset, kFocusInset, -kFocusInset - 1, -kFocusInset - 1));
    }
}

}  // namespace velmar
