#include "ui/recording_overlay.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "kit/waveform_widget.h"

namespace talvo {

namespace {
constexpr int RADIUS = 24;
// The pill's right edge sits 16 px from the screen's right edge, its top 20 px below the top.
constexpr int RIGHT_MARGIN = 16;
constexpr int TOP_MARGIN = 20;
}  // namespace

RecordingOverlay::RecordingOverlay() : FramelessWindow(VESK_PANEL, RADIUS) {
    // No frame, above everything, no taskbar button, and never the keyboard focus: the focus
    // stays with the application the user is dictating into.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Talvo overlay"));
    setFixedSize(WIDTH, HEIGHT);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(10);
    _dot = new QLabel(QStringLiteral("●"));
    set_dot_color(VESK_VIOLET);
    _wave = new WaveformWidget();
    _lbl = talvo::_lbl(QStringLiteral("Recording…"), VESK_TEXT, 12);
    layout->addWidget(_dot);
    layout->addWidget(_wave);
    layout->addWidget(_lbl);
    layout->addStretch();

    connect(this, &RecordingOverlay::_sig, this, &RecordingOverlay::_apply);
    hide();
}

void RecordingOverlay::set_state(const std::string& state) {
    // Emitted on the GUI thread the slot runs at once; from any other thread it is queued.
    emit _sig(QString::fromStdString(state));
}

QString RecordingOverlay::text() const {
    return _lbl->text();
}

void RecordingOverlay::set_dot_color(const QString& color) {
    _dot_color = color;
    _dot->setStyleSheet(
        QStringLiteral("color:%1;font-size:10px;background:transparent;").arg(color));
}

void RecordingOverlay::_apply(const QString& state) {
    _state = state;
    if (state == QLatin1String("recording")) {
        set_dot_color(VESK_CYAN);
        _lbl->setText(QStringLiteral("Recording…"));
        _wave->start();
        _reposition();
        show();
        update();
    } else if (state == QLatin1String("processing")) {
        set_dot_color(VESK_AMBER);
        _lbl->setText(QStringLiteral("Transcribing…"));
        _wave->stop();
        _reposition();
        update();
    } else {
        _wave->stop();
        hide();
    }
}

QPoint RecordingOverlay::position_on(const QRect& screen) {
    return {screen.x() + screen.width() - WIDTH - RIGHT_MARGIN, screen.y() + TOP_MARGIN};
}

void RecordingOverlay::_reposition() {
    setFixedSize(WIDTH, HEIGHT);
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(position_on(screen->geometry()));
}

void RecordingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in, so that the 1-pixel outline lies wholly inside the window.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), RADIUS, RADIUS);
    const bool recording = _state == QLatin1String("recording");
    painter.fillPath(shape, recording ? QColor(30, 20, 60, 220) : QColor(14, 14, 14, 210));
    painter.setPen(QPen(recording ? QColor(99, 102, 241, 160) : QColor(37, 37, 37, 180), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace talvo
