// The base of the program's own frameless windows: a rounded, outlined panel that the user
// drags with the left mouse button.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPoint>
#include <QWidget>
#include <optional>

#include "kit/theme.h"

namespace talvo {

class FramelessWindow : public QWidget {
    Q_OBJECT
  public:
    explicit FramelessWindow(const QString& bg = VESK_BG, int radius = 12);

    // Moves the window to the middle of the primary screen's available area, keeping its
    // top-left corner inside the area and, when it is too large, its right and bottom edges on
    // the area's edges.
    void _center();

    // Where _center puts a window of `size` on the area `area`.
    static QPoint centered_position(const QRect& area, const QSize& size);

    bool dragging() const { return _drag_pt.has_value(); }

    // The window's rounded shape: its rectangle inset by 1 px, with _radius at every corner.
    QPainterPath frame_path() const;
    int radius() const { return _radius; }

  protected:
    // Whether the rounded edge is drawn above the child widgets (on by default): panels that
    // fill their rectangles then never square the corners or hide the outline. A window that
    // paints its whole shape itself and has no panels turns it off.
    void set_edge_above_children(bool on);

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QColor _bg;
    int _radius;
    // While a drag is under way: the cursor's offset from the frame's top-left corner.
    std::optional<QPoint> _drag_pt;

  private:
    // Clears everything outside the shape and draws the outline, above every child.
    QWidget* _edge = nullptr;
    bool _edge_on = true;
};

}  // namespace talvo
