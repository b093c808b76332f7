// The always-on-top pill near the top right corner of the primary screen that shows what
// push-to-talk is doing: "Recording…" with moving level bars, then "Transcribing…".
#pragma once

#include <QString>

#include "core/handles.h"
#include "kit/frameless_window.h"

class QLabel;

namespace talvo {

class WaveformWidget;

class RecordingOverlay : public FramelessWindow, public OverlayHandle {
    Q_OBJECT
  public:
    // The pill's size; it grows wider when a font wider than the theme's needs more room
    // for "Transcribing…".
    static constexpr int WIDTH = 200;
    static constexpr int HEIGHT = 52;

    RecordingOverlay();

    // Any thread; never waits. Queued to the GUI thread, applied at once on it.
    void set_state(const std::string& state) override;

    // Runs on the GUI thread for every state, in the order sent.
    void _apply(const QString& state);
    // Applies the fixed size again and moves the pill to its place on the primary screen.
    void _reposition();
    // The top-left corner of a pill `width` wide on a screen with this full geometry and
    // available area: 16 px from the screen's right edge and 20 px below its top, or from the
    // edge of a task bar that lies along the top or the right.
    static QPoint position_on(const QRect& screen, const QRect& available, int width = WIDTH);

    QString state() const { return _state; }
    QString dot_color() const { return _dot_color; }
    QString text() const;
    WaveformWidget* wave() const { return _wave; }

  signals:
    void _sig(const QString& state);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void set_dot_color(const QString& color);
    int fitting_width() const;
    // Tells a screen reader the state the label shows now.
    void speak_state();

    int _width = WIDTH;
    QString _state;
    QString _dot_color;
    QLabel* _dot;
    WaveformWidget* _wave;
    QLabel* _lbl;
};

}  // namespace talvo
