// Talvo's entry point: the start-up sequence, then the Qt event loop until Quit.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "account/sign_in_window.h"
#include "app/idle_memory.h"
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

// Ends the process at once with `status`. The hook thread, the transition worker, pipelines
// and stream workers still run and use the program's static objects, so no destructor and
// no exit handler may run under them. The log is closed first, so its last line is whole.
[[noreturn]] void end_process(int status) {
    talvo::platform::keep_clipboard_after_exit();
    talvo::close_log();
    std::fflush(nullptr);
    talvo::release_instance_lock();
    std::_Exit(status);
}

talvo::MeetingRecorder* g_recorder = nullptr;
QtMessageHandler g_qt_messages = nullptr;
std::atomic<bool> g_ending{false};

// The display went away (the display server ended, or the session did): what Quit does, on
// the GUI thread, without reading the display again. Never returns.
[[noreturn]] void quit_without_display(const std::string& what) {
    g_ending.store(true);
    if (g_recorder) g_recorder->finish_before_quit(talvo::QUIT_WAIT, false);
    talvo::log("Display connection lost (" + what + ") — Talvo quits");
    end_process(0);
}

// Qt's display plug-in says "The X11 connection broke" and then ends the process with exit()
// under live threads; the program ends here first.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!g_ending.load() && talvo::on_gui_thread() &&
        message.startsWith(QStringLiteral("The X11 connection broke")))
        quit_without_display(message.toStdString());
    if (g_qt_messages) g_qt_messages(type, context, message);
}

// The key hook's (or the key injection's) own display connection broke: the GUI thread ends
// the program; the thread that met it waits there for the end.
void on_hook_display_lost(const char* what) {
    const std::string reason = what;
    if (talvo::on_gui_thread()) quit_without_display(reason);
    talvo::run_on_gui([reason] {
        if (!g_ending.load()) quit_without_display(reason);
    });
}

// Any other library that ends the program with exit() ends it here, before a destructor can
// run under the threads that still use the program's objects.
void on_library_exit() {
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
    // 14. Background threads, none waited for. One that cannot start is logged, and the
    // program runs on without what it would have done.
    start_thread("_open_dictate_stream", _open_dictate_stream);
    start_thread("run_hotkey_listener", run_hotkey_listener);
    start_thread("_prewarm", _prewarm);
    // The meetings that an earlier run recorded and did not save (it was killed, or the power
    // went) are saved from their journals; the meeting history's first read waits for that.
    start_thread("Meeting recovery", recover_journals_at_start);
    // Whether system audio can be captured is asked of the sound system once, here; the
    // Meetings page's own question later gets the answer kept.
    start_thread("Loopback check", [] { platform::loopback_available(); });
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
    // 18. A meeting still recording at Quit is stopped and saved first (its recorder does that
    // as the event loop ends); background threads are not waited for.
    std::atexit(on_library_exit);
    const int rc = QApplication::exec();
    end_process(rc);
}
