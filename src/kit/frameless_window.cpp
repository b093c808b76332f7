#include "kit/frameless_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "platform/window_effects.h"

namespace talvo {

FramelessWindow::FramelessWindow(const QString& bg, int radius)
    : QWidget(nullptr), _bg(_qc(bg)), _radius(radius) {
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

QPoint FramelessWindow::centered_position(const QRect& area, const QSize& size) {
    auto axis = [](int origin, int extent, int own) {
        int pos = std::max(origin, origin + floor_div(extent - own, 2));
        return std::min(pos, origin + extent - own);
    };
    return {axis(area.x(), area.width(), size.width()),
            axis(area.y(), area.height(), size.height())};
}

void FramelessWindow::_center() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(centered_position(screen->availableGeometry(), size()));
}

void FramelessWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    platform::extend_frame(reinterpret_cast<void*>(winId()));
}

void FramelessWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), _radius, _radius);
    painter.fillPath(path, _bg);
    painter.setPen(QPen(_qc("#353535"), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void FramelessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _drag_pt = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void FramelessWindow::mouseMoveEvent(QMouseEvent* event) {
    if (_drag_pt && event->buttons() == Qt::LeftButton)
        move(event->globalPosition().toPoint() - *_drag_pt);
    QWidget::mouseMoveEvent(event);
}

void FramelessWindow::mouseReleaseEvent(QMouseEvent* event) {
    _drag_pt.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace talvo
