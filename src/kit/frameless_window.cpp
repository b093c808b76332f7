/*
 * Paints a rounded, translucent window in two layers. The window fills the rounded shape, the
 * child widgets paint over it, and an overlay child kept on top then clears the corners and
 * strokes the outline. Both layers take the shape from the window's current rectangle, so the
 * overlay has to follow every resize. Dragging is separate: a press stores the cursor's offset,
 * moves apply it and a release drops it.
 */
#include "kit/frameless_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "platform/window_effects.h"

namespace talvo {

namespace {

constexpr const char* OUTLINE = "#353535";

// The window's edge, drawn last: what lies outside the rounded shape is cleared, so the
// desktop shows there whatever the panels beneath painted, and the outline goes on top.
class FrameEdge : public QWidget {
  public:
    // The overlay covers the whole window, so without the mouse attribute it would take the clicks
    // meant for the widgets beneath it.
    explicit FrameEdge(FramelessWindow* window) : QWidget(window), _window(window) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = _window->frame_path();
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        // Clear mode writes zero alpha, whereas a transparent fill under SourceOver would change
        // nothing. The mode must go back to SourceOver before the outline, or the pen would erase
        // too.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(outside.subtracted(shape), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Half a pixel further in, so that the 1-pixel line covers whole pixels.
        QPainterPath line;
        line.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), _window->radius(),
                            _window->radius());
        painter.setPen(QPen(_qc(OUTLINE), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
    }

  private:
    FramelessWindow* _window;
};

}  // namespace

FramelessWindow::FramelessWindow(const QString& bg, int radius)
    : QWidget(nullptr), _bg(_qc(bg)), _radius(radius) {
    setWindowFlags(Qt::FramelessWindowHint);
    // Gives the window an alpha channel; without it the cleared corners could not show the
    // desktop.
    setAttribute(Qt::WA_TranslucentBackground);
    _edge = new FrameEdge(this);
}

QPainterPath FramelessWindow::frame_path() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), _radius, _radius);
    return path;
}

void FramelessWindow::set_edge_above_children(bool on) {
    _edge_on = on;
    _edge->setVisible(on);
    update();
}

// Constructing the overlay itself sends ChildAdded while _edge is still null, hence the test on
// the pointer.
bool FramelessWindow::event(QEvent* event) {
    // Every child added later (a layout's widgets, a page) goes beneath the edge.
    if (event->type() == QEvent::ChildAdded && _edge) _edge->raise();
    return QWidget::event(event);
}

void FramelessWindow::resizeEvent(QResizeEvent* event) {
    _edge->setGeometry(rect());
    QWidget::resizeEvent(event);
}

QPoint FramelessWindow::centered_position(const QRect& area, const QSize& size) {
    auto axis = [](int origin, int extent, int own) {
        // The far edge wins because the min comes last. With origin 0, extent 800 and own 1000,
        // the centred value is -100, max lifts it to 0 and min then gives -200, which puts the far
        // edge at 800.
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
    _edge->raise();
    QWidget::showEvent(event);
    // winId() creates the native window if there is none yet, so the platform call gets a real
    // handle.
    platform::extend_frame(reinterpret_cast<void*>(winId()));
}

void FramelessWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = frame_path();
    painter.fillPath(path, _bg);
    // Without the edge above the children, the outline is drawn here, beneath them.
    if (!_edge_on) {
        painter.setPen(QPen(_qc(OUTLINE), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

// Global coordinates are used because local ones would shift as the window moves. A cursor at
// (510, 320) over a frame at (500, 300) stores (10, 20), which each move subtracts again.
void FramelessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _drag_pt = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void FramelessWindow::mouseMoveEvent(QMouseEvent* event) {
    // The comparison is for equality, so the window stays put while a second button is held along
    // with the left one.
    if (_drag_pt && event->buttons() == Qt::LeftButton)
        move(event->globalPosition().toPoint() - *_drag_pt);
    QWidget::mouseMoveEvent(event);
}

// The release of any button ends the drag, and dragging() is false from then on.
void FramelessWindow::mouseReleaseEvent(QMouseEvent* event) {
    _drag_pt.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace talvo
