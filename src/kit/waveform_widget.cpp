/*
 * Shows the sound level as a centred row of jittering bars. While the timer runs, each tick reads
 * the level, gives every bar a random share of it and requests a repaint; painting only reads the
 * stored heights. Stopping flattens the bars.
 */
#include "kit/waveform_widget.h"

#include <QPainter>
#include <algorithm>
#include <random>

#include "core/audio_level.h"

namespace talvo {

namespace {
constexpr int BAR_W = 3;
constexpr int BAR_GAP = 3;
constexpr int TICK_MS = 80;
}  // namespace

WaveformWidget::WaveformWidget(int n, const QString& color, QWidget* parent)
    : QWidget(parent), _bars(static_cast<std::size_t>(std::max(n, 0)), 0.0), _color(_qc(color)) {
    setFixedSize(64, 24);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&_timer, &QTimer::timeout, this, &WaveformWidget::_tick);
    // Shared, so that copies of the function advance one engine instead of each repeating the same
    // sequence.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    _random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// An empty function is ignored because _tick calls _random unchecked; an empty level source is
// allowed and selects the global level.
void WaveformWidget::set_random_source(std::function<double()> source) {
    if (source) _random = std::move(source);
}

void WaveformWidget::set_level_source(std::function<double()> source) {
    _level = std::move(source);
}

void WaveformWidget::start() {
    _timer.start(TICK_MS);
}

void WaveformWidget::stop() {
    _timer.stop();
    std::fill(_bars.begin(), _bars.end(), 0.0);
    update();
}

void WaveformWidget::_tick() {
    double level = _level ? _level() : current_audio_lvl.load(std::memory_order_relaxed);
    if (!(level >= 0.0)) level = 0.0;  // also NaN
    level = std::min(level, 1.0);
    // Level 0.5 with a random 0.5 gives 0.5 * 0.65 = 0.325; silence gives 0.08.
    for (double& bar : _bars) bar = std::max(0.08, level * (0.3 + _random() * 0.7));
    update();
}

void WaveformWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    const int n = static_cast<int>(_bars.size());
    const int row = n * BAR_W + std::max(n - 1, 0) * BAR_GAP;
    const int x0 = floor_div(width() - row, 2);
    for (int i = 0; i < n; ++i) {
        // At 24 px high, 0.325 becomes 7 px, while 0.08 or a stopped bar's 0 is raised to 3 px, a
        // round dot.
        const int h = std::max(3, static_cast<int>(_bars[static_cast<std::size_t>(i)] * height()));
        const int y = floor_div(height() - h, 2);
        painter.drawRoundedRect(QRectF(x0 + (BAR_W + BAR_GAP) * i, y, BAR_W, h), 1.5, 1.5);
    }
}

}  // namespace talvo
