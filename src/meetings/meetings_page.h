// The dashboard's Meetings page: the source buttons and the start button, the running clock,
// the words and the stop button while a meeting records, the live transcript, and below them
// the history of saved meetings. The page only shows: its recorder records, sends and saves.
#pragma once

#include <QString>
#include <QWidget>

#include "meetings/meeting_recorder.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace talvo {

class MeetingHistory;
class WaveformWidget;

class MeetingsPage : public QWidget {
    Q_OBJECT
  public:
    // The page shows `recorder`, which outlives it. `loopback_answer` says whether system
    // audio can be captured; it is asked on a worker, and the system-audio button waits,
    // disabled, until the answer comes. It is asked again each time the page is shown and when
    // a meeting has stopped, before the next one can start: a sound server or an output that
    // comes later is found.
    explicit MeetingsPage(MeetingRecorder& recorder,
                          LoopbackAnswer loopback_answer = platform::loopback_available);

    // The source buttons' click handlers: "mic" or "system".
    void _set_source(const QString& source);
    // The start and stop buttons' click handlers.
    void _start_recording();
    void _stop_save();
    // Rebuilds the history list.
    void refresh_history();

    const QString& source() const { return _source; }
    MeetingRecorder& recorder() { return _recorder; }
    MeetingHistory& history() { return *_history; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Names for a screen reader, where a button's text starts with a picture.
    void name_controls();
    void name_source();
    QWidget* build_rec_bar();
    QWidget* build_live_transcript();
    // Enables the system-audio button once the recorder's answer says system audio can be
    // captured; a "no" gives it the tooltip that says why.
    void _show_loopback_answer();
    // Asks the recorder for the answer again, unless a question is still out.
    void _ask_loopback();
    void _show_started();
    void _show_stopped();
    void _show_elapsed(int seconds);
    void _show_text(const QString& text, long long words);

    MeetingRecorder& _recorder;
    LoopbackAnswer _loopback_answer;
    bool _loopback_asked = false;  // a question is out and its answer has not come
    QString _source = QStringLiteral("mic");

    QWidget* _idle_row = nullptr;
    QWidget* _active_row = nullptr;
    QPushButton* _mic_src_btn = nullptr;
    QPushButton* _sys_src_btn = nullptr;
    QPushButton* _start_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    WaveformWidget* _wave = nullptr;
    QLabel* _time_lbl = nullptr;
    QLabel* _words_badge = nullptr;
    QWidget* _live_wrap = nullptr;
    QTextEdit* _live_tx = nullptr;
    MeetingHistory* _history = nullptr;
};

}  // namespace talvo
