// talvo-meeting-memory: the resident size of a 60-minute microphone meeting, recorded by the
// real meeting recorder with time compressed: every simulated 10 s hands 100 blocks of 100 ms
// of sound to its capture callback, runs ten ticks and the chunk cut, whose request goes to
// the local service (with its recogniser off); each chunk's text is a sentence of 25 words, as
// a service would answer. Prints the resident size and the texts' size every few minutes.
//
//   build/release/bin/talvo-meeting-memory
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_recorder.h"
#include "service/endpoints.h"
#include "support/local_service.h"

namespace {

long rss_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo;
    init_paths();
    test::TempDir data;
    set_data_dir(data.path());
    test::LocalService::Options options;
    options.recognizer = false;
    test::LocalService service(options);
    if (!service.running()) {
        std::fprintf(stderr, "talvo-meeting-memory: %s\n", service.error().c_str());
        return 1;
    }
    set_service_endpoints_for_tests(service.endpoints());
    QCoreApplication app(argc, argv);
    MeetingRecorder recorder;
    // The benchmark counts the seconds and cuts the chunks itself.
    recorder.set_intervals(std::chrono::hours(24), std::chrono::hours(24));
    recorder.start(QStringLiteral("mic"));
    std::vector<float> block(1600);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const QString sentence = QStringLiteral(
        "the quarterly numbers look better than last year so we will keep the plan and "
        "check again with the team next week before the review");
    std::printf("%8s %12s %12s\n", "minute", "RSS (MiB)", "texts (KiB)");
    const long start_kib = rss_kib();
    std::printf("%8d %12.1f %12.1f\n", 0, start_kib / 1024.0, 0.0);
    std::size_t text_bytes = 0;
    for (int chunk = 1; chunk <= 360; ++chunk) {
        for (int b = 0; b < 100; ++b) recorder._audio_cb(block.data(), block.size());
        for (int s = 0; s < 10; ++s) recorder._tick();
        recorder._send_chunk();
        // The service's answer for this chunk, delivered as every chunk's text is.
        emit recorder._append_sig(sentence, recorder.current_meeting(), chunk);
        text_bytes += static_cast<std::size_t>(sentence.toUtf8().size());
        pump_until([&] {
            std::lock_guard lock(recorder.current_meeting()->lock);
            return recorder.current_meeting()->in_flight == 0;
        });
        if (chunk % 30 == 0)
            std::printf("%8d %12.1f %12.1f\n", chunk / 6, rss_kib() / 1024.0, text_bytes / 1024.0);
    }
    const long long words = recorder.current_meeting()->words;
    recorder.stop();
    pump_until([&] { return recorder.idle(); });
    std::printf("after the save: %.1f MiB (%d s, %lld words)\n", rss_kib() / 1024.0,
                recorder.elapsed(), words);
    return 0;
}
