// The main window: today's date, the three statistics, the recent transcriptions and the
// Meetings toggle. It hides to the tray instead of closing.
#pragma once

#include <memory>

#include <QTimer>

#include "core/handles.h"
#include "kit/frameless_window.h"
#include "ui/dashboard_stats.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace talvo {

class StatCard;
class TranscriptionsPage;

// The Meetings toggle's two looks: page 0 shown, page 1 shown.
extern const QString PILL_IDLE;
extern const QString PILL_BACK;
inline constexpr const char* PILL_IDLE_TEXT = "📋  Meetings";
inline constexpr const char* PILL_BACK_TEXT = "← Dashboard";
inline constexpr const char* HIDDEN_TO_TRAY_TEXT = "Running in background. Win+Ctrl to dictate.";

class MeetingRecorder;

class DashboardWindow : public FramelessWindow, public DashboardHandle {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 460;
    static constexpr int HEIGHT = 720;

    // The Meetings page shows `recorder`, which outlives the window; without one (a window
    // on its own) the window keeps a recorder of its own for the page.
    explicit DashboardWindow(MeetingRecorder* recorder = nullptr);
    ~DashboardWindow() override;

    // Any thread: asks the GUI thread to run _do_refresh.
    void refresh_stats() override;
    void show_and_raise() override;
    void show_update_banner(const std::string& version, const std::string& installer_url) override;

    // GUI thread: has the record files read on a worker; the figures come back to the GUI
    // thread and are shown there. A request while a read runs makes one more read after it.
    void _do_refresh();
    // Whether a read is running or asked for; its figures are not shown yet.
    bool refreshing() const { return _reading || _read_again; }
    void _update_date();
    void _toggle_meeting();
    void _hide_to_tray();
    void _open_account();
    void show_onboarding() override;
    // Sizes the window to fit inside `area` (460 x 720 where there is room) and centres it.
    void fit_into(const QRect& area);

    QLabel* _date_lbl = nullptr;
    QPushButton* _meet_pill = nullptr;
    QPushButton* _gear_btn = nullptr;
    QPushButton* _min_btn = nullptr;
    QPushButton* _close_btn = nullptr;
    QStackedWidget* _stack = nullptr;
    StatCard* _c_today = nullptr;
    StatCard* _c_wpm = nullptr;
    StatCard* _c_streak = nullptr;
    TranscriptionsPage* _tx_page = nullptr;
    // Page 1 of the stack, and the recorder it shows.
    QWidget* _meetings_page = nullptr;
    MeetingRecorder* _recorder = nullptr;
    std::unique_ptr<MeetingRecorder> _own_recorder;
    // Shows the date, and refreshes the figures when the day has changed.
    QTimer _date_timer;

  signals:
    void _refresh_sig();
    // The figures of a read are on show.
    void refreshed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape hides the window as its close button does.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The names a screen reader reads (dashboard_names.cpp).
    void name_controls();
    void name_pill(bool idle);
    void name_figures(long long words_today, long long wpm, long long streak);

    void set_pill_look(bool idle);
    QObject* _pill_icon = nullptr;
    void build_contents();
    QWidget* build_title_bar();
    QWidget* build_header();
    QWidget* build_dashboard_page();
    void show_figures(const DashboardFigures& figures);
    void read_done();

    bool _reading = false;
    bool _read_again = false;
};

}  // namespace talvo
