#include "ui/recording_overlay.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "kit/accessible.h"
#include "kit/waveform_widget.h"

namespace talvo {

namespace {
constexpr int RADIUS = 24;
// The pill's right edge sits 16 px from the screen's right edge, its top 20 px below the top.
constexpr int RIGHT_MARGIN = 16;
constexpr int TOP_MARGIN = 20;
}  // namespace

RecordingOverlay::RecordingOverlay() : FramelessWindow(VESK_PANEL, RADIUS) {
    // A screen reader hears the pill as a notification whose text is its state; the dot and
    // the bars are pictures of the same.
    set_accessible_role(this, {QAccessible::Notification, true, {}});
    // No frame, above everything, no taskbar button, and never the keyboard focus: the focus
    // stays with the application the user is dictating into.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Talvo overlay"));
    // The pill paints its whole shape itself and holds no panels.
    set_edge_above_children(false);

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
    _width = fitting_width();
    setFixedSize(_width, HEIGHT);

    connect(this, &RecordingOverlay::_sig, this, &RecordingOverlay::_apply);
    set_accessible_text(this, _lbl->text());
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
        // Named before it appears, so that it is heard with its new text.
        speak_state();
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
        speak_state();
    } else {
        _wave->stop();
        hide();
    }
}

void RecordingOverlay::speak_state() {
    // A screen reader says a notification when it appears ("Recording…") and when its name
    // changes while it is shown ("Transcribing…").
    set_accessible_text(this, _lbl->text());
}

int RecordingOverlay::fitting_width() const {
    // The widest of the two texts in the label's own font, so that the pill keeps one size
    // and one place from "Recording…" to "Transcribing…".
    _lbl->ensurePolished();
    _dot->ensurePolished();
    const QFontMetrics metrics(_lbl->font());
    int text = 0;
    for (const char* state : {"Recording…", "Transcribing…"}) {
        const QString s = QString::fromUtf8(state);
        text = std::max({text, metrics.horizontalAdvance(s),
                         metrics.boundingRect(QRect(0, 0, 4096, 256), Qt::AlignLeft, s).width()});
    }
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const int needed = margins.left() + _dot->sizeHint().width() + spacing + _wave->minimumWidth() +
                       spacing + text + margins.right();
    return std::max(WIDTH, needed);
}

QPoint RecordingOverlay::position_on(const QRect& screen, const QRect& available, int width) {
    // A task bar along the top or the right edge moves the pill off it.
    const QRect area = available.isValid() ? available : screen;
    const int right = std::min(screen.right(), area.right());
    const int top = std::max(screen.top(), area.top());
    return {right + 1 - width - RIGHT_MARGIN, top + TOP_MARGIN};
}

void RecordingOverlay::_reposition() {
    setFixedSize(_width, HEIGHT);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(position_on(screen->geometry(), screen->availableGeometry(), _width));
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
