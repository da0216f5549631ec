/*
 * Buffers a paint: the constructor prepares an image with its own painter, callers draw through
 * dc(), and the destructor copies the result across, so the target painter must outlive this
 * object.
 */
#include "app/mem_dc.h"

#include <QPaintDevice>

CMemDC_1::CMemDC_1(QPainter& target) : m_target(&target) {
    QPaintDevice* device = target.device();
    if (device == nullptr || device->devType() == QInternal::Printer)
        return;
    m_rect = target.hasClipping() ? target.clipBoundingRect().toAlignedRect()
                                  : QRect(0, 0, device->width(), device->height());
    if (m_rect.isEmpty())
        return;
    const qreal ratio = device->devicePixelRatioF();
    // A 100x40 box at ratio 2 gets 200x80 pixels but still measures 100x40 when drawn.
    m_bitmap = QImage(m_rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_bitmap.setDevicePixelRatio(ratio);
    m_bitmap.fill(Qt::transparent);
    m_memory.emplace(&m_bitmap);
    m_memory->setFont(target.font());
    // Draw in the target's coordinates.
    m_memory->translate(-m_rect.topLeft());
    m_isMemDC = true;
}

CMemDC_1::~CMemDC_1() {
    if (!m_isMemDC)
        return;
    m_memory->end();
    m_target->drawImage(m_rect.topLeft(), m_bitmap);
}
