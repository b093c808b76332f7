// talvo-screenshots: renders the overlay in its shown states, the dashboard (fresh, and with
// a sample history, a copied row and the Meetings page), the sign-in window's two steps, the
// account dialog, its delete confirmation and the two editors to PNG files in the folder given
// as the first argument, in the fonts the program finds. Runs on the offscreen platform; the
// sample data lives in a temporary data directory.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFont>
#include <QLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "account/account_dialog.h"
#include "account/confirm_delete_dialog.h"
#include "account/corrections_dialog.h"
#include "account/otp_sign_in_dialog.h"
#include "account/vocab_dialog.h"
#include "core/audio_level.h"
#include "core/clock.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_history.h"
#include "meetings/meetings_page.h"
#include "store/corrections.h"
#include "store/kept_takes.h"
#include "store/vocabulary.h"
#include "ui/dashboard_window.h"
#include "ui/recording_overlay.h"
#include "ui/transcriptions_page.h"

namespace {

using namespace talvo;
using nlohmann::ordered_json;

// A desktop-like backdrop, so that translucency and rounded corners show.
QImage backdrop(QSize size) {
    // The pixels start undefined, which is fine only because the gradient fill below covers the
    // whole image.
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0.0, QColor("#3b4252"));
    g.setColorAt(1.0, QColor("#5e6b7d"));
    p.fillRect(image.rect(), g);
    return image;
}

// Grabs the widget and lays it on a backdrop that is larger by the margin on each side: a 200 x 52
// widget with margin 20 gives a 240 x 92 picture. Code that cuts out a part must add the same
// margin to widget coordinates.
QImage on_backdrop(QWidget& widget, int margin) {
    // Let pending layout requests run first.
    QCoreApplication::processEvents();
    QImage image = backdrop(widget.size() + QSize(2 * margin, 2 * margin));
    QPainter p(&image);
    // Drawing the pixmap blends it, so the backdrop shows through its translucent pixels.
    p.drawPixmap(margin, margin, widget.grab());
    return image;
}

// Reports a failure and returns false instead of ending the program, so the caller can go on with
// the other pictures. Paths written go to stdout, errors to stderr.
bool save(const QImage& image, const QString& dir, const char* name) {
    const QString path = QDir(dir).filePath(name);
    // Qt picks the image format from the file name's suffix.
    if (!image.save(path)) {
        std::fprintf(stderr, "talvo-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so a
// window made afterwards reads complete data.
void write_json(std::string_view file, const ordered_json& value) {
    std::ofstream(data_file(file), std::ios::binary | std::ios::trunc) << value.dump(2);
}

void write_sample_history() {
    const std::string today = today_str();
    struct Sample {
        int days_back;
        const char* time;
        const char* text;
        double seconds;
    };
    // Days are counted back from today, so 0 is today; the list runs from the oldest day to the
    // newest.
    const Sample samples[] = {
        {5, "15:30", "Order more coffee for the office kitchen.", 2.2},
        {4, "11:45", "Moving the dentist appointment to next Tuesday works for me.", 3.0},
        {4, "09:12", "Notes from the call: the customer wants the export in CSV as well.", 4.1},
        {3, "16:12", "Please send the signed contract back by Friday.", 3.1},
        {2, "09:05", "Remind me to book the train tickets for the conference.", 3.6},
        {2, "14:40", "The build is green again after the dependency update.", 3.4},
        {1, "10:21", "Thanks for the quick review, I have pushed the fixes.", 3.3},
        {1, "17:58", "Let's move the planning meeting to Thursday at ten.", 3.2},
        {0, "08:47",
         "Good morning everyone, here is the agenda for today's stand-up: release "
         "checklist, the open support tickets and next week's holidays.",
         8.9},
        {0, "11:03", "Could you share the slides from yesterday's demo?", 2.8},
        {0, "13:26", "Lunch at the usual place?", 1.4},
    };
    // ordered_json keeps keys in the order they are inserted, where plain json would sort them.
    ordered_json history = ordered_json::array();
    long long today_words = 0;
    for (const Sample& s : samples) {
        // A word starts at each non-space that follows a space or the start of the text, so "Lunch
        // at the usual place?" counts 5 and "stand-up:" counts as one.
        long long words = 0;
        bool in_word = false;
        for (const char* c = s.text; *c; ++c) {
            const bool space = *c == ' ';
            if (!space && !in_word) ++words;
            in_word = !space;
        }
        // Only today's rows add to the daily total: 20 + 8 + 5 = 33 words.
        if (s.days_back == 0) today_words += words;
        history.push_back({{"time", s.time},
                           {"date", previous_day(today, s.days_back)},
                           {"text", s.text},
                           {"words", words},
                           {"duration_s", s.seconds}});
    }
    write_json(STATS_FILE, history);
    // With the 33 words of today's rows, words_today becomes 33 + 1180 = 1213, more than the
    // listed rows add up to.
    write_json(USAGE_FILE, {{"licence_email", "sam@example.com"},
                            {"language_code", "en-GB"},
                            {"words_today", today_words + 1180},
                            {"words_today_date", today}});
}

void write_sample_meetings() {
    const std::string today = today_str();
    ordered_json meetings = ordered_json::array();
    meetings.push_back({{"date", previous_day(today, 6)},
                        {"time", "09:30"},
                        {"duration_s", 1512},
                        {"words", 2718},
                        {"transcript",
                         "Weekly planning with the design team\nWe agreed to ship the "
                         "new onboarding in two steps."}});
    meetings.push_back({{"date", previous_day(today, 2)},
                        {"time", "14:05"},
                        {"duration_s", 45},
                        {"words", 96},
                        {"transcript", "Quick call about the invoice numbers"}});
    meetings.push_back({{"date", previous_day(today, 1)},
                        {"time", "11:20"},
                        {"duration_s", 3260},
                        {"words", 6104},
                        {"transcript",
                         "Customer interview: how the team uses dictation during support calls\n"
                         "They dictate most replies and keep the meeting notes for the "
                         "weekly review.\nThe hotkey is the part they like most."}});
    write_json(MEETINGS_FILE, meetings);
}

// The dashboard's Meetings page, its history read and shown.
MeetingsPage* meetings_page_of(DashboardWindow& dash) {
    // Opens the page before its pointer is fetched and its history waited for. The pointer
    // returned is for use only while dash lives.
    dash._toggle_meeting();
    auto* page = qobject_cast<MeetingsPage*>(dash._meetings_page);
    // The page needs the event loop to run while it loads. The limit of 100 passes keeps a load
    // that never finishes from hanging the program.
    for (int i = 0; i < 100 && page->history().loading(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The fade-in ends at full opacity.
    page->setGraphicsEffect(nullptr);
    return page;
}

}  // namespace

// Sets up the platform, data folder and clock before any window exists, then takes the pictures
// one after another; sample files are written just before the windows that show them. Returns 2
// without an output folder, 1 if a picture could not be written, otherwise 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvo-screenshots <output folder>\n");
        return 2;
    }
    // Must come before the QApplication, which picks its platform plugin when it is constructed.
    // This also replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    init_paths();
    // Declared before app and the windows, so it is destroyed after them and the folder outlives
    // its readers.
    test::TempDir data;
    set_data_dir(data.path());
    // A fixed day, so that the pictures do not change from run to run.
    set_wall_clock_for_tests([] { return WallTime(std::chrono::seconds(1767614400)); });

    QApplication app(argc, argv);
    // The fonts are the ones the program finds, as a user's copy would: no stand-ins.
    app.setStyleSheet(app_style_sheet());
    // mkpath() also creates missing parents and accepts a folder that already exists. If it fails,
    // the saves below report it.
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Collected with &=, which does not short-circuit: each save still runs after an earlier one
    // has failed.
    bool ok = true;

    RecordingOverlay overlay;
    // A fixed cycle in place of random numbers keeps the bars the same from run to run. The
    // counter lives in the lambda, and the eighth call starts again at 0.35.
    overlay.wave()->set_random_source([n = 0]() mutable {
        static const double values[] = {0.35, 0.8, 0.55, 1.0, 0.62, 0.9, 0.4};
        return values[n++ % 7];
    });
    current_audio_lvl = 0.7f;
    overlay._apply("recording");
    // Steps the animation once by hand, after the level and the number source are set, rather than
    // waiting for a timer.
    overlay.wave()->_tick();
    ok &= save(on_backdrop(overlay, 20), out, "overlay-recording.png");
    overlay._apply("processing");
    ok &= save(on_backdrop(overlay, 20), out, "overlay-processing.png");
    overlay._apply("idle");

    // The dashboard reads its records on a worker: the pictures wait for them.
    auto read = [](DashboardWindow& dash) {
        while (dash.refreshing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    {
        // No sample file has been written yet, so this is the dashboard without records. Each
        // scene has its own block, so its window is gone before the data changes for the next.
        DashboardWindow dash;
        read(dash);
        ok &= save(on_backdrop(dash, 16), out, "dashboard-empty.png");
    }
    write_sample_history();
    {
        DashboardWindow dash;
        read(dash);
        ok &= save(on_backdrop(dash, 16), out, "dashboard.png");
        // A click on the newest row has put its text on the clipboard.
        if (auto* row = dash._tx_page->findChild<TxEntry*>()) {
            QLayout* list = dash._tx_page->list_layout();
            // findChild() follows the object tree, which need not match the order on screen, so
            // the first layout item is preferred. If that item is no TxEntry, the cast gives null
            // and the row found before is kept.
            if (auto* first = qobject_cast<TxEntry*>(list->itemAt(0)->widget())) row = first;
            row->copy();
            const QImage whole = on_backdrop(dash, 16);
            // mapTo() gives a position inside the dashboard; the 16 added is the backdrop margin
            // used for this picture.
            const QPoint at = row->mapTo(&dash, QPoint(0, 0)) + QPoint(16, 16);
            // Cuts out the row and about one row's height below it. A 600 x 50 row found at (316,
            // 216) gives a cut from (300, 204) of 632 x 124.
            ok &= save(whole.copy(QRect(at - QPoint(16, 12),
                                        QSize(row->width() + 32, row->height() * 2 + 24))),
                       out, "dashboard-copied.png");
        }
        // The Meetings page, once its fade-in has run.
        dash._toggle_meeting();
        // The fade needs real time as well as events, so the loop keeps handling events for 400
        // ms; a single pass would catch the page half faded.
        QDeadlineTimer faded(400);
        while (!faded.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ok &= save(on_backdrop(dash, 16), out, "dashboard-meetings.png");
    }

    // The sign-in window's two steps.
    {
        OtpSignInDialog sign_in("sam@example.com", {});
        sign_in.show();
        ok &= save(on_backdrop(sign_in, 16), out, "sign-in-email.png");
        // Moves the same window to its second step directly, without pressing anything in the
        // first.
        sign_in._show_code_step();
        sign_in._code_input->setText(QStringLiteral("4829"));
        ok &= save(on_backdrop(sign_in, 16), out, "sign-in-code.png");
        sign_in.hide();
    }

    // The account dialog (for the sample history's account), its confirmation and the two
    // editors with a few entries. Drawn without the system's title bar.
    {
        AccountDialog account;
        account.refresh();
        ok &= save(on_backdrop(account, 16), out, "account-dialog.png");
        // Has account as its parent and is declared after it, so it is destroyed first. In the
        // other order the parent would delete an object that lives on the stack.
        ConfirmDeleteDialog confirm(&account);
        ok &= save(on_backdrop(confirm, 16), out, "confirm-delete.png");
    }
    std::string error;
    // Both lists are saved before the editors are constructed, so that there are entries to show.
    save_vocab({"Kubernetes", "Anna Lindqvist", "PostgreSQL", "Talvo", "OKR"}, &error);
    save_corrections(
        {{"teh", "the"}, {"acctually", "actually"}, {"gonna", "going to"}, {"k8s", "Kubernetes"}},
        &error);
    {
        VocabDialog vocab;
        ok &= save(on_backdrop(vocab, 16), out, "vocabulary-editor.png");
    }
    // A dictation whose transcription failed, kept above the transcriptions.
    {
        std::string wav = "RIFF";
        // Room for a 44-byte WAV header and seven seconds of 16-bit samples at 16000 a second: 44
        // + 224000 = 224044 bytes. Only "RIFF" is filled in; the rest is zeros.
        wav.resize(44 + 2 * 16000 * 7, '\0');
        // Kept before the dashboard is made, and dated 12 minutes before the fixed clock. The
        // returned string is needed to discard the take again.
        const std::string take =
            keep_take(wav, now_wall() - std::chrono::minutes(12), 7.4, "en-GB", nullptr);
        DashboardWindow dash;
        read(dash);
        ok &= save(on_backdrop(dash, 16), out, "dashboard-kept.png");
        // Removes the take so that it does not turn up in the dashboards pictured later.
        discard_take(take, nullptr);
    }

    {
        CorrectionsDialog corrections;
        ok &= save(on_backdrop(corrections, 16), out, "corrections-editor.png");
    }
    write_sample_meetings();
    {
        DashboardWindow dash;
        MeetingsPage* page = meetings_page_of(dash);
        // Found by object name, so this string has to match the name set in the page.
        auto* cards = page->findChild<QVBoxLayout*>(QStringLiteral("_cards_lay"));
        // Index 2 is the third item, so the sample history must keep at least three meetings.
        if (auto* card = qobject_cast<MeetingCard*>(cards->itemAt(2)->widget())) card->_toggle();
        ok &= save(on_backdrop(dash, 16), out, "meetings-history.png");
    }
    {
        DashboardWindow dash;
        MeetingsPage* page = meetings_page_of(dash);
        MeetingRecorder& recorder = page->recorder();
        // Set before recording starts, and far longer than this program runs, so that the ticks
        // counted are those made by hand below.
        recorder.set_intervals(std::chrono::hours(24), std::chrono::hours(24));
        page->_start_recording();
        for (int i = 0; i < 754; ++i) recorder._tick();
        const MeetingPtr meeting = recorder.current_meeting();
        // Emitting the signal puts text on the page without any transcription. The meeting passed
        // must be the current one, so it is fetched after the start.
        emit recorder._append_sig(QStringLiteral("Thanks everyone for joining, let's start with "
                                                 "the release dates."),
                                  meeting, 1);
        emit recorder._append_sig(QStringLiteral("The beta goes out on Monday and the final "
                                                 "build two weeks later."),
                                  meeting, 2);
        auto* wave = page->findChild<WaveformWidget*>(QStringLiteral("_wave"));
        // A fixed level and a cycle of nine values make the wave repeatable; both are set before
        // the single tick that uses them.
        wave->set_level_source([] { return 0.8; });
        wave->set_random_source([n = 0]() mutable {
            static const double values[] = {0.3, 0.75, 0.5, 1.0, 0.6, 0.9, 0.45, 0.7, 0.35};
            return values[n++ % 9];
        });
        wave->_tick();
        ok &= save(on_backdrop(dash, 16), out, "meetings-recording.png");
    }
    // A meeting two of whose parts were not transcribed.
    {
        // write_json() truncates, so this one meeting replaces the three samples written earlier.
        // It must be on disk before the dashboard below is made.
        ordered_json meetings = ordered_json::array();
        meetings.push_back({{"date", today_str()},
                            {"time", "10:15"},
                            {"duration_s", 62},
                            {"words", 14},
                            {"transcript",
                             "Stand-up: the release notes are done\n                             "
                             "The installer needs one "
                             "more test"},
                            {"missing",
                             {{{"chunk", 3}, {"at", 37}, {"file", "meeting-x-part-3.pcm"}},
                              {{"chunk", 5}, {"at", 70}, {"file", "meeting-x-part-5.pcm"}}}}});
        write_json(MEETINGS_FILE, meetings);
        DashboardWindow dash;
        meetings_page_of(dash);
        ok &= save(on_backdrop(dash, 16), out, "meetings-missing.png");
    }
    return ok ? 0 : 1;
}
