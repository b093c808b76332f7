#include "kit/glyphs.h"

#include <QPainter>
#include <QPen>

namespace talvo {

QPixmap clipboard_glyph(const QColor& color, int px, qreal dpr) {
    QPixmap pixmap(QSize(px, px) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-unit grid: the board, the clip across its top edge, two lines of text.
    p.scale(px / 16.0, px / 16.0);
    QPen pen(color, 1.5);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 2.75, 10, 12), 1.75, 1.75);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(5.75, 1.25, 4.5, 3), 1, 1);
    p.drawLine(QPointF(5.75, 8.5), QPointF(10.25, 8.5));
    p.drawLine(QPointF(5.75, 11.5), QPointF(8.75, 11.5));
    return pixmap;
}

QPixmap microphone_badge(const QColor& color, const QColor& badge, int px, qreal dpr) {
    QPixmap pixmap(QSize(px, px) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // On a 32-unit grid: the badge, the capsule, the cradle under it and the stand.
    p.scale(px / 32.0, px / 32.0);
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawEllipse(QRectF(0, 0, 32, 32));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(12.5, 7, 7, 12), 3.5, 3.5);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(9.5, 9, 13, 13.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 22.5), QPointF(16, 25.5));
    p.drawLine(QPointF(12.5, 25.5), QPointF(19.5, 25.5));
    return pixmap;
}

}  // namespace talvo
