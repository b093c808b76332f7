// The dictation pipeline's own overhead: from the stop transition to the last injected key of
// the paste, minus the paste's fixed 80 ms wait, over 20 dictations of a 10-second recording
// against the local service over loopback TLS. The recording's language is one the service
// does not transcribe, so no transcription time is in the figure; what remains is the WAV
// body, the request with its upload, the corrections, the record files, the analytics event,
// the clipboard and the keys. Runs on a private X server.
#include <QClipboard>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/paste.h"
#include "dictation/pipeline.h"
#include "platform/key_injection.h"
#include "service/http_session.h"
#include "service/transcription.h"
#include "service/wav.h"
#include "store/corrections.h"
#include "store/record_files.h"
#include "store/vocabulary.h"
#include "support/local_service.h"

using namespace talvo;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    constexpr int kDictations = 20;
    constexpr int kBlocks = 1000;  // 1000 blocks of 160 samples: 10 s at 16 kHz
    constexpr size_t kBlockSize = 160;

    test::DesktopEnv desktop({});
    if (!desktop.ok()) return std::fprintf(stderr, "no X server\n"), 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    test::TempDir data;
    set_data_dir(data.path());
    std::ofstream(data_file(USAGE_FILE)) << "{\"language_code\": \"de-DE\"}";
    std::ofstream(data_file(CORRECTIONS_FILE)) << "{\"teh\": \"the\"}";
    test::LocalService service;
    if (!service.running()) return std::fprintf(stderr, "%s\n", service.error().c_str()), 1;

    std::mutex m;
    std::condition_variable cv;
    Clock::time_point finished;
    bool done = false;
    set_transcribe_handler([&](Snapshot blocks, double elapsed) {
        _do_transcribe(std::move(blocks), elapsed);
        std::lock_guard lock(m);
        finished = Clock::now();
        done = true;
        cv.notify_all();
    });

    std::vector<double> overhead_ms;
    double paste_ms = 0;
    std::thread driver([&] {
        std::vector<float> block(kBlockSize);
        for (size_t i = 0; i < kBlockSize; ++i) block[i] = 0.1f * static_cast<float>(i % 7) - 0.3f;
        for (int d = 0; d < kDictations + 1; ++d) {
            // The service answers every dictation with the same text, as a real one would.
            service.inject_status(200, 1, "{\"text\": \"teh words of a dictation\"}",
                                  "/transcribe");
            start_recording();
            for (int b = 0; b < kBlocks; ++b) _audio_cb(block.data(), block.size());
            std::unique_lock lock(m);
            done = false;
            auto stopped = Clock::now();
            lock.unlock();
            stop_and_transcribe();
            lock.lock();
            cv.wait(lock, [&] { return done; });
            double ms =
                std::chrono::duration<double, std::milli>(finished - stopped).count() - 80.0;
            if (d > 0) overhead_ms.push_back(ms);  // the first one opens the connection
        }
        QMetaObject::invokeMethod(
            &app, [] { QGuiApplication::quit(); }, Qt::QueuedConnection);
    });
    QGuiApplication::exec();
    driver.join();

    // Where the time goes: each stage alone, median of 20.
    auto stage = [](const char* name, auto fn) {
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            auto t = Clock::now();
            fn();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-34s %.3f ms\n", name, ms[10]);
    };
    Snapshot blocks(kBlocks, AudioBlock(kBlockSize, 0.1f));
    std::string wav = wav_body(convert_blocks(blocks));
    std::printf("stages alone (median of 20):\n");
    stage("WAV body of 10 s", [&] { wav_body(convert_blocks(blocks)); });
    stage("request, kept-alive session", [&] {
        service.inject_status(200, 1, "{\"text\": \"x\"}", "/transcribe");
        post_dictation(_get_http_session(), wav, "de-DE", "");
    });
    stage("add_words_today", [] { add_words_today(5); });
    stage("append_transcription", [] {
        append_transcription(Json{{"time", "10:00"},
                                  {"date", "2026-12-20"},
                                  {"text", "x"},
                                  {"words", 1},
                                  {"duration_s", 1.0}});
    });
    stage("load_vocab + load_corrections", [] { load_vocab(), load_corrections(); });
    stage("log line", [] { log("bench"); });
    std::thread keys([&] {
        stage("Ctrl+V keys", [] { platform::press_ctrl_v(); });
        stage("thread start and join", [] { std::thread([] {}).join(); });
    });
    keys.join();
    std::printf("  %-34s %.3f ms\n", "paste beyond its 80 ms wait", paste_ms);
    set_transcribe_handler(nullptr);

    std::sort(overhead_ms.begin(), overhead_ms.end());
    double median = (overhead_ms[kDictations / 2 - 1] + overhead_ms[kDictations / 2]) / 2;
    std::printf("pipeline overhead over %d dictations of 10 s (stop to last key, minus 80 ms):\n",
                kDictations);
    std::printf("  median %.3f ms, best %.3f ms, worst %.3f ms\n", median, overhead_ms.front(),
                overhead_ms.back());
    std::printf("  pasted text on the clipboard: %s\n",
                QGuiApplication::clipboard()->text().toUtf8().constData());
    if (argc > 1 && std::string(argv[1]) == "--log")
        std::fputs(test::read_file(data_file(LOG_FILE)).c_str(), stdout);
    return 0;
}
