// Animated level bars that follow the dictation level while a recording is on.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "kit/theme.h"

namespace talvo {

class WaveformWidget : public QWidget {
    Q_OBJECT
  public:
    explicit WaveformWidget(int n = 7, const QString& color = VESK_VIOLET,
                            QWidget* parent = nullptr);

    void start();
    // Ends the animation and flattens the bars.
    void stop();
    bool running() const { return _timer.isActive(); }

    // One animation step: every bar jumps to a random share of the current level.
    void _tick();
    // The source of uniform numbers in [0, 1) for the bars (tests make it predictable).
    void set_random_source(std::function<double()> source);
    // The level the bars follow, 0..1; the dictation level unless a window gives its own.
    void set_level_source(std::function<double()> source);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<double> _bars;
    QColor _color;
    QTimer _timer;
    std::function<double()> _random;
    std::function<double()> _level;
};

}  // namespace talvo
