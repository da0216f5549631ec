#pragma once
// CMemDC_1: off-screen drawing for a paint. Drawing goes into an image of the
// target's clip box, in the target's coordinates; destruction copies the image
// onto the target in one go, so the window never shows a half-drawn state. A
// printer target is drawn on directly.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>

class CMemDC_1 {
public:
    explicit CMemDC_1(QPainter& target);
    ~CMemDC_1();
    CMemDC_1(const CMemDC_1&) = delete;
    CMemDC_1& operator=(const CMemDC_1&) = delete;

    // The painter to draw with: the off-screen one, or the target itself.
    QPainter& dc() { return m_isMemDC ? *m_memory : *m_target; }
    QPainter* operator->() { return &dc(); }

    QImage m_bitmap;         // the off-screen picture (owned)
    QPainter* m_target;      // drawn to in the end
    QRect m_rect;            // the target's clip box
    bool m_isMemDC = false;  // drawing goes through m_bitmap

private:
    std::optional<QPainter> m_memory;  // paints into m_bitmap
};
