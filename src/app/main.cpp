// Talvo's entry point: the start-up sequence, then the Qt event loop until Quit.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#if defined(_WIN32) && QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#include <xcb/xcb.h>

#include <QGuiApplication>
#endif

#include "account/sign_in_window.h"
#include "app/idle_memory.h"
#include "app/stop.h"
#include "app/tray.h"
#include "app/update_check.h"
#include "core/analytics.h"
#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/https.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/single_instance.h"
#include "core/threads.h"
#include "core/version.h"
#include "dictation/capture.h"
#include "kit/theme.h"
#include "meetings/meeting_journal.h"
#include "meetings/meeting_recorder.h"
#include "platform/keyboard_hook.h"
#include "platform/process.h"
#include "platform/system_audio.h"
#include "platform/window_effects.h"
#include "service/auth.h"
#include "service/prewarm.h"
#include "store/record_files.h"
#include "talvo/build_settings.h"
#include "ui/dashboard_window.h"
#include "ui/recording_overlay.h"

namespace {

// Steps 1 to 3, at program load: the HTTPS trust, the paths, the analytics client and the
// data directory. Without a data directory the program does not run.
bool load_phase() {
    talvo::init_https();
    talvo::init_paths();
    talvo::setup_analytics(talvo::settings::ANALYTICS_KEY, talvo::settings::ANALYTICS_HOST);
    std::string error;
    if (!talvo::ensure_data_dir(&error)) {
        std::fprintf(stderr, "Talvo: cannot create the data directory %s: %s\n",
                     talvo::DATA_DIR().string().c_str(), error.c_str());
        return false;
    }
    return true;
}

// The usage record's licence_email; empty when it is null or missing.
std::string stored_email(const talvo::Json& usage) {
    const auto it = usage.find("licence_email");
    return it != usage.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A request of the system to end the process (the session ends, or a terminal's Ctrl+C) does
// what Quit in the tray menu does.
void quit_on_termination_request(QApplication* app) {
    const int fd = talvo::platform::termination_request_fd();
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        notifier->setEnabled(false);
        if (auto* tray = dynamic_cast<talvo::Tray*>(talvo::_tray.load()))
            tray->quit_action()->trigger();
        else
            QCoreApplication::exit(0);
    });
}

// Ends the process at once with `status`, without a destructor or an exit handler: for a stop
// whose bound has passed with threads still running. The log is closed first, so its last
// line is whole.
[[noreturn]] void end_process(int status) {
    talvo::platform::keep_clipboard_after_exit();
    talvo::close_log();
    std::fflush(nullptr);
    talvo::release_instance_lock();
    std::_Exit(status);
}

talvo::MeetingRecorder* g_recorder = nullptr;
QtMessageHandler g_qt_messages = nullptr;
// On the GUI thread only.
bool g_stopped = false;
bool g_display_alive = true;
std::string g_display_lost;  // what broke, when the display went away
// Any thread: the whole stop has run, and no worker is left.
std::atomic<bool> g_workers_stopped{false};

// The one stop, on the GUI thread, once; see stop_program. A bound that passes ends the
// process here, naming what did not stop; otherwise main returns with no worker alive.
void stop_in_order() {
    if (g_stopped) return;
    g_stopped = true;
    if (!talvo::stop_program(g_recorder ? std::vector<talvo::MeetingRecorder*>{g_recorder}
                                        : std::vector<talvo::MeetingRecorder*>{},
                             g_display_alive)
             .empty()) {
        talvo::log("Talvo ends without waiting for them");
        if (!g_display_lost.empty())
            talvo::log("Display connection lost (" + g_display_lost + ") — Talvo quits");
        end_process(0);
    }
    g_workers_stopped.store(true);
}

// The display went away (the display server ended, or the session did): Quit, without reading
// the display again.
void quit_without_display(const std::string& what) {
    if (g_stopped || !g_display_lost.empty()) return;
    g_display_lost = what;
    g_display_alive = false;
    QCoreApplication::exit(0);
}

#if defined(__linux__)
// Whether Qt's own connection to the display has broken; Qt ends the process with exit() once
// it sees that.
bool qt_display_broken() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}
#else
bool qt_display_broken() {
    return false;
}
#endif

// Qt warns when its display connection has broken and then ends the process with exit(): the
// state of the connection, not the warning's text, says which warning that is. The stop runs
// here, since Qt does not come back to the event loop, and the process ends once it has run.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_qt_messages) g_qt_messages(type, context, message);
    if (g_stopped || !talvo::on_gui_thread() || !qt_display_broken()) return;
    g_display_lost = message.toStdString();
    g_display_alive = false;
    stop_in_order();
    talvo::log("Display connection lost (" + g_display_lost + ") — Talvo quits");
    talvo::platform::keep_clipboard_after_exit();
    talvo::close_log();
    std::exit(0);  // every worker has ended: the program's destructors run safely
}

// The key hook's (or the key state's, or the key injection's) own display connection broke:
// the GUI thread quits.
void on_hook_display_lost(const char* what) {
    const std::string reason = what;
    talvo::run_on_gui([reason] { quit_without_display(reason); });
}

// A library that ends the program with exit() before the stop has run ends it here, before a
// destructor can run under the threads that still use the program's objects.
void on_library_exit() {
    if (g_workers_stopped.load()) return;
    talvo::log("Talvo ends: a library ended the program");
    end_process(1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo;
    // A file-size limit makes a write fail like any other, instead of ending the program; and
    // a request to end it waits in a descriptor for the event loop.
    platform::ignore_file_size_signal();
    platform::termination_request_fd();
    if (!load_phase()) return 1;

    // 4. main begins: the data directory once more, by the same rule.
    if (std::string error; !ensure_data_dir(&error)) {
        std::fprintf(stderr, "Talvo: cannot create the data directory %s: %s\n",
                     DATA_DIR().string().c_str(), error.c_str());
        return 1;
    }
    // 5.
    log(std::string("Talvo v") + VERSION + " starting — Qt");
    // One copy per user, settled before any hook, stream or recovery starts: a second start
    // asks the running copy to show its dashboard and ends.
    if (std::string error; take_instance_lock(&error) == InstanceLock::OtherCopy) {
        if (!ask_running_copy_to_show(&error)) log("Cannot reach the running copy: " + error);
        log("Talvo is running already — its dashboard is shown; this copy ends");
        close_log();
        return 0;
    } else if (!error.empty()) {
        log("Single-copy lock: " + error + " — running without it");
    }
    // 6. Before the application object exists.
    platform::make_dpi_aware();
    // 7.
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt has set the C locale from the environment; numbers are written the same in every
    // locale (a German one would make "rec 0.6s" "rec 0,6s").
    std::setlocale(LC_NUMERIC, "C");
    // 8. The application-wide style sheet.
    app.setStyleSheet(app_style_sheet());
    // 9.
    if (std::filesystem::exists(base_file(ICON_FILE)))
        QApplication::setWindowIcon(
            QIcon(QPixmap(QString::fromStdU16String(base_file(ICON_FILE).u16string()))));
    // Quit, a request of the system to end, a lost display and the end of a Windows session
    // all stop the program in one order. Windows ends the process right after the session's
    // end has been delivered, so the stop runs as the application is about to quit rather
    // than after the event loop; connected first, it runs before any other object's handler.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, stop_in_order);
    // 10. The recording overlay, hidden.
    auto* overlay = new RecordingOverlay();
    _over = overlay;
    // 11. The meeting recorder, which shares the microphone with push-to-talk, and the
    // dashboard that shows it, not shown yet.
    MeetingRecorder recorder;
    g_recorder = &recorder;
    auto* dashboard = new DashboardWindow(&recorder);
    _dash = dashboard;
    if (instance_lock_held())
        watch_show_requests(&app, [dashboard] { dashboard->show_and_raise(); });
    // A display that goes away ends the program the way Quit does.
    g_qt_messages = qInstallMessageHandler(on_qt_message);
    platform::on_display_lost(on_hook_display_lost);
    // 12. The usage record, for the sign-in window's prefill.
    const Json usage = load_usage();
    // 13. The first window: the dashboard when a valid token is stored, otherwise the sign-in
    // window, whose completion refreshes and shows the dashboard.
    if (_valid_stored_token()) {
        dashboard->show();
    } else {
        show_sign_in_window(stored_email(usage));
    }
    // 14. Background work, on the program's workers; the stop joins them. One that cannot
    // start is logged, and the program runs on without what it would have done.
    start_thread("_open_dictate_stream", _open_dictate_stream);
    start_hotkey_listener();
    start_thread("_prewarm", _prewarm);
    // The meetings that an earlier run recorded and did not save (it was killed, or the power
    // went) are saved from their journals; the meeting history's first read waits for that.
    start_thread("Meeting recovery", recover_journals_at_start);
    // 15. The tray icon, published to the workers that already run.
    _tray.store(_build_tray(&app));
    quit_on_termination_request(&app);
    // 16. After the tray, so that the tray is there whenever it announces a version.
    start_thread("check_for_update", check_for_update);
    // 17.
    log("Ready");
    // Once start-up and each dictation have settled, the heap's free pages go back to the
    // system.
    auto* idle = new IdleMemory(std::chrono::seconds(30), &app);
    QObject::connect(overlay, &RecordingOverlay::_sig, idle, &IdleMemory::activity);
    // 18. The stop (connected at the start) runs as the event loop ends.
#if defined(_WIN32) && QT_CONFIG(sessionmanager)
    // The session is about to end: a recording meeting is saved at once.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {
        if (g_recorder) g_recorder->finish_before_quit(QUIT_WAIT);
    });
#endif
    std::atexit(on_library_exit);
    const int rc = QApplication::exec();
    stop_in_order();
    if (!g_display_lost.empty())
        log("Display connection lost (" + g_display_lost + ") — Talvo quits");
    platform::keep_clipboard_after_exit();
    return rc;
}
