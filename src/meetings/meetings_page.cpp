#include "meetings/meetings_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "meetings/meeting_history.h"
#include "meetings/meeting_text.h"

namespace talvo {

namespace {

QString source_style(bool current) {
    // The violet button of the current source takes a light focus frame.
    if (current)
        return QStringLiteral(
                   "QPushButton{color:#fff;background:%1;border:1px solid transparent;"
                   "border-radius:14px;font-size:10px;font-weight:600;padding:0 12px;}")
                   .arg(VESK_VIOLET) +
               focus_frame(QStringLiteral("QPushButton"), VESK_TEXT);
    return QStringLiteral(
               "QPushButton{color:%1;background:transparent;border:1px solid %2;"
               "border-radius:14px;font-size:10px;font-weight:600;padding:0 12px;}"
               "QPushButton:hover{border-color:%3;color:%4;}")
               .arg(VESK_MUTED, VESK_BORDER, VESK_VIOLET, VESK_TEXT) +
           focus_frame(QStringLiteral("QPushButton"));
}

// The page's widgets carry their names, by which tests and the pictures find them.
template <typename W>
W* named(W* widget, const char* name) {
    // The style sheets of _rec_bar and _live_wrap also select by this name, so a renamed widget
    // loses its background and border.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPushButton* button(const QString& text, int height, const char* name) {
    auto* b = named(new QPushButton(text), name);
    b->setFixedHeight(height);
    b->setCursor(Qt::PointingHandCursor);
    keyboard_button(b);
    return b;
}

// Gives back the container and, through `layout`, the column inside it that the caller fills. Its
// zero margins leave the outer spacing to the bar around it.
QWidget* row_widget(const char* name, int spacing, QVBoxLayout** layout) {
    auto* w = named(new QWidget, name);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// The widgets centred between two stretches.
QHBoxLayout* centred(std::initializer_list<QWidget*> widgets, int spacing = -1) {
    auto* row = new QHBoxLayout;
    // The default of -1 keeps the spacing of the widget style; 0 or more replaces it.
    if (spacing >= 0) row->setSpacing(spacing);
    row->addStretch();
    for (QWidget* w : widgets) row->addWidget(w, 0, Qt::AlignVCenter);
    row->addStretch();
    return row;
}

}  // namespace

MeetingsPage::MeetingsPage(MeetingRecorder& recorder, LoopbackAnswer loopback_answer)
    : _recorder(recorder), _loopback_answer(std::move(loopback_answer)) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_rec_bar());
    column->addWidget(build_live_transcript());
    _history = named(new MeetingHistory, "_history");
    column->addWidget(_history, 1);
    // The cards come after the live transcript in the Tab order, whenever they are made.
    _history->set_tab_anchor(_live_tx);

    connect(&_recorder, &MeetingRecorder::started, this, &MeetingsPage::_show_started);
    connect(&_recorder, &MeetingRecorder::stopped, this, &MeetingsPage::_show_stopped);
    connect(&_recorder, &MeetingRecorder::elapsed_changed, this, &MeetingsPage::_show_elapsed);
    connect(&_recorder, &MeetingRecorder::text_added, this, &MeetingsPage::_show_text);
    connect(&_recorder, &MeetingRecorder::fell_back_to_mic, this,
            [this] { _set_source(QStringLiteral("mic")); });
    connect(&_recorder, &MeetingRecorder::saved, this, &MeetingsPage::refresh_history);
    connect(&_recorder, &MeetingRecorder::stopped, this, &MeetingsPage::_ask_loopback);
    _set_source(QStringLiteral("mic"));
    name_controls();
    refresh_history();

    // Whether system audio can be captured comes from a worker; the page shows it once it is
    // there.
    connect(&_recorder, &MeetingRecorder::loopback_answered, this, [this] {
        _loopback_asked = false;
        _show_loopback_answer();
    });
    _show_loopback_answer();
    _ask_loopback();
}

void MeetingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _ask_loopback();
}

void MeetingsPage::_ask_loopback() {
    if (_loopback_asked || !_loopback_answer) return;
    _loopback_asked = true;
    _recorder.ask_loopback(_loopback_answer);
}

QWidget* MeetingsPage::build_rec_bar() {
    auto* rec_bar = named(new QWidget, "_rec_bar");
    rec_bar->setAttribute(Qt::WA_StyledBackground);
    rec_bar->setStyleSheet(
        QStringLiteral("QWidget#_rec_bar{background:%1;border-bottom:1px solid %2;}")
            .arg(VESK_PANEL, VESK_BORDER));
    auto* bar = new QVBoxLayout(rec_bar);
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setSpacing(8);

    QVBoxLayout* idle = nullptr;
    _idle_row = row_widget("_idle_row", 8, &idle);
    _mic_src_btn = button(QStringLiteral("\U0001F3A4  Microphone"), 28, "_mic_src_btn");
    _sys_src_btn = button(QStringLiteral("\U0001F50A  System Audio"), 28, "_sys_src_btn");
    connect(_mic_src_btn, &QPushButton::clicked, this, [this] { _set_source("mic"); });
    connect(_sys_src_btn, &QPushButton::clicked, this, [this] { _set_source("system"); });
    idle->addLayout(centred({_mic_src_btn, _sys_src_btn}, 6));
    _start_btn = button(QString(), 40, "_start_btn");
    _start_btn->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %1;"
                       "border-radius:20px;font-size:12px;font-weight:600;padding:0 20px;}"
                       "QPushButton:hover{background:%1;color:#fff;}")
            .arg(VESK_VIOLET) +
        // Its border is violet already: the keyboard's frame is light.
        focus_frame(QStringLiteral("QPushButton"), VESK_TEXT));
    connect(_start_btn, &QPushButton::clicked, this, &MeetingsPage::_start_recording);
    idle->addLayout(centred({_start_btn}));
    bar->addWidget(_idle_row);

    QVBoxLayout* active = nullptr;
    _active_row = row_widget("_active_row", 8, &active);
    _wave = named(new WaveformWidget(9, VESK_VIOLET), "_wave");
    set_accessible_role(_wave, {QAccessible::Graphic, true, {}});
    _wave->setFixedSize(72, 28);
    _wave->set_level_source([this] { return static_cast<double>(_recorder.level()); });
    _time_lbl =
        named(_lbl(QStringLiteral("00:00"), QStringLiteral("#FFFFFF"), 28, true), "_time_lbl");
    _words_badge = named(_lbl(QStringLiteral("0 words"), VESK_MUTED, 10), "_words_badge");
    active->addLayout(centred({_wave, _time_lbl, _words_badge}, 10));
    auto* stop_btn = button(QStringLiteral("\u23F9  Stop && Save"), 34, "_stop_btn");
    _stop_btn = stop_btn;
    stop_btn->setStyleSheet(
        QStringLiteral("QPushButton{color:#fff;background:%1;border:1px solid transparent;"
                       "border-radius:8px;font-size:11px;font-weight:600;padding:0 20px;}"
                       "QPushButton:hover{background:#dc2626;}")
            .arg(VESK_RED) +
        focus_frame(QStringLiteral("QPushButton")));
    connect(stop_btn, &QPushButton::clicked, this, &MeetingsPage::_stop_save);
    active->addLayout(centred({stop_btn}));
    _active_row->hide();
    bar->addWidget(_active_row);
    return rec_bar;
}

QWidget* MeetingsPage::build_live_transcript() {
    _live_wrap = named(new QWidget, "_live_wrap");
    _live_wrap->setAttribute(Qt::WA_StyledBackground);
    _live_wrap->setStyleSheet(
        QStringLiteral("QWidget#_live_wrap{background:%1;border-bottom:1px solid %2;}")
            .arg(VESK_PANEL2, VESK_BORDER));
    auto* column = new QVBoxLayout(_live_wrap);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    column->addWidget(_lbl(QStringLiteral("LIVE TRANSCRIPT"), VESK_MUTED, 9, true));
    _live_tx = named(new QTextEdit, "_live_tx");
    _live_tx->setReadOnly(true);
    _live_tx->setFixedHeight(100);
    // The keys read what has been said so far; Tab goes on to the previous meetings.
    _live_tx->setFocusPolicy(Qt::TabFocus);
    _live_tx->setTabChangesFocus(true);
    _live_tx->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mark_keyboard_focus(_live_tx);
    _live_tx->setPlaceholderText(QStringLiteral("Recording… speak clearly"));
    _live_tx->setStyleSheet(QStringLiteral("QTextEdit{background:%1;color:%2;border:1px solid %3;"
                                           "border-radius:6px;padding:8px;font-size:11px;}")
                                .arg(VESK_PANEL, VESK_TEXT, VESK_BORDER) +
                            focus_frame(QStringLiteral("QTextEdit")));
    column->addWidget(_live_tx);
    _live_wrap->hide();
    return _live_wrap;
}

void MeetingsPage::_show_loopback_answer() {
    // Until the answer is known the button waits, disabled, without the tooltip.
    _sys_src_btn->setEnabled(_recorder.LOOPBACK_AVAILABLE());
    _sys_src_btn->setToolTip(
        _recorder.loopback_known() && !_recorder.LOOPBACK_AVAILABLE()
            ? QStringLiteral("System audio capture needs a component that is not installed")
            : QString());
}

void MeetingsPage::_set_source(const QString& source) {
    _source = source == QStringLiteral("system") ? QStringLiteral("system") : QStringLiteral("mic");
    const bool system = _source == QStringLiteral("system");
    _mic_src_btn->setStyleSheet(source_style(!system));
    _sys_src_btn->setStyleSheet(source_style(system));
    _start_btn->setText(system ? QStringLiteral("\U0001F50A  Start New Meeting")
                               : QStringLiteral("\U0001F3A4  Start New Meeting"));
    name_source();
}

void MeetingsPage::name_controls() {
    // The buttons' pictures (a microphone, a loudspeaker, a stop square) are not read.
    set_accessible_text(_mic_src_btn, QStringLiteral("Microphone"));
    set_accessible_text(_sys_src_btn, QStringLiteral("System Audio"));
    name_source();
    set_accessible_text(_stop_btn, QStringLiteral("Stop & Save"),
                        QStringLiteral("End the meeting and keep its transcript"));
    set_accessible_text(_wave, QStringLiteral("Sound level"));
    set_accessible_text(_live_tx, QStringLiteral("Live transcript"));
}

void MeetingsPage::name_source() {
    const bool system = _source == QStringLiteral("system");
    set_accessible_text(
        _start_btn, QStringLiteral("Start recording a meeting"),
        system ? QStringLiteral("From system audio") : QStringLiteral("From the microphone"));
    set_accessible_text(_mic_src_btn, QStringLiteral("Microphone"),
                        system ? QString() : QStringLiteral("Selected source"));
    set_accessible_text(_sys_src_btn, QStringLiteral("System Audio"),
                        system ? QStringLiteral("Selected source") : QString());
}

// Changes nothing on the page: when the recorder ignores the call because a meeting is running,
// the display stays right.
void MeetingsPage::_start_recording() {
    _recorder.start(_source);
}

void MeetingsPage::_stop_save() {
    _recorder.stop();
}

void MeetingsPage::refresh_history() {
    _history->refresh_history();
}

// The last meeting's text, clock and word count are reset here, before the rows appear, so old
// values never show in a new meeting.
void MeetingsPage::_show_started() {
    _live_tx->clear();
    _time_lbl->setText(QStringLiteral("00:00"));
    _words_badge->setText(QStringLiteral("0 words"));
    _idle_row->hide();
    _active_row->show();
    _live_wrap->show();
    _wave->start();
}

// Leaves the transcript's text in place but hidden; the next start clears it.
void MeetingsPage::_show_stopped() {
    _wave->stop();
    _active_row->hide();
    _live_wrap->hide();
    _idle_row->show();
}

// The page counts no time of its own, so a late or skipped signal cannot make the clock drift. 83
// seconds show as 01:23.
void MeetingsPage::_show_elapsed(int seconds) {
    _time_lbl->setText(QString::fromStdString(clock_text(seconds)));
}

// `words` is the total for the whole meeting, so it replaces the badge's number instead of being
// added to it. The text itself becomes a new paragraph.
void MeetingsPage::_show_text(const QString& text, long long words) {
    _words_badge->setText(QString::fromStdString(words_text(words)));
    _live_tx->append(text);
}

}  // namespace talvo
