#include "app/settings_button.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace velmar {

namespace {

// A gear of `teeth` teeth around `centre`, with a hole in the middle.
QPainterPath Gear(QPointF centre, double outer, double inner, double hole, int teeth) {
    QPainterPath gear;
    const double step = 2 * std::numbers::pi / teeth;
    for (int i = 0; i < teeth; ++i) {
        // Each tooth: up the flank, across the top, down the other flank.
        const double a = i * step;
        const double corners[4][2] = {{a, inner},
                                      {a + step * 0.15, outer},
                                      {a + step * 0.45, outer},
                                      {a + step * 0.6, inner}};
        for (const auto& [angle, radius] : corners) {
            const QPointF p = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
            if (gear.elementCount() == 0)
                gear.moveTo(p);
            else
                gear.lineTo(p);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(centre, hole, hole);
    gear.setFillRule(Qt::OddEvenFill);
    return gear;
}

}  // namespace

SettingsButton::SettingsButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("settingsButton"));
    setCursor(Qt::PointingHandCursor);
    // The keyboard reaches the same menu with the Menu key and Shift+F10.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void SettingsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A dark disc keeps the glyph readable on any banner picture.
    const bool lit = underMouse() || isDown();
    painter.setPen(QPen(QColor(255, 255, 255, lit ? 230 : 140), 1));
    painter.setBrush(QColor(0, 0, 0, lit ? 220 : 170));
    painter.drawEllipse(area);
    const double r = area.width() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, lit ? 255 : 220));
    painter.drawPath(Gear(area.center(), r * 0.72, r * 0.5, r * 0.22, 8));
}

}  // namespace velmar
