#include "core/analytics.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "core/clock.h"
#include "core/https.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/local_time.h"

namespace talvo {

namespace {

constexpr size_t MAX_QUEUED_EVENTS = 256;
constexpr const char* DISTINCT_ID = "windows";
constexpr const char* CAPTURE_PATH = "/analytics/capture";

struct Analytics {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<std::string> queue;  // request bodies, ready to post
    std::string key;
    std::string url;
    // The sender, stopped and joined with the program's workers.
    OwnedThread sender;
};

Analytics& analytics() {
    // Never destroyed: the sender is joined by the stop, and a sender left past the stop's
    // bound may still use it until the process ends.
    static auto* a = new Analytics;
    return *a;
}

// A send in flight gives up when the sender is asked to stop.
int stop_check(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(p)->stop_requested() ? 1 : 0;
}

size_t discard_body(char*, size_t size, size_t n, void*) {
    // Reporting every byte as handled keeps libcurl from treating the transfer as failed; without
    // this callback it would write the reply to standard output.
    return size * n;
}

void post_event(CURL* curl, const std::string& url, const std::string& body,
                const std::stop_token& stop) {
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stop_check);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    // Without its trust rules the event is not sent.
    if (const std::string refused = apply_tls_trust(curl); !refused.empty())
        log("Analytics: not sent, " + refused);
    else
        curl_easy_perform(curl);  // delivery is best effort; failures are dropped
    curl_slist_free_all(headers);
}

void sender_loop(const std::stop_token& stop) {
    Analytics& a = analytics();
    CURL* curl = curl_easy_init();
    while (!stop.stop_requested()) {
        std::string body;
        std::string url;
        {
            std::unique_lock lock(a.mutex);
            if (!a.wake.wait(lock, stop, [&] { return !a.queue.empty(); })) break;
            body = std::move(a.queue.front());
            a.queue.pop_front();
            url = a.url;
        }
        if (curl) {
            curl_easy_reset(curl);
            post_event(curl, url, body, stop);
        }
    }
    if (curl) curl_easy_cleanup(curl);
}

}  // namespace

std::string analytics_timestamp(WallTime t) {
    // The offset is computed: strftime's "%z" gives the zone's name in the Windows C runtime.
    long offset = platform::utc_offset_seconds(std::chrono::system_clock::to_time_t(t));
    // The sign is taken before the division, which would lose it for offsets under an hour. An
    // offset of -12600 seconds gives '-', 3 hours and 30 minutes: "-0330".
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", sign, offset / 3600, offset % 3600 / 60);
    return format_local_time(t, "%Y-%m-%dT%H:%M:%S") + zone;
}

void setup_analytics(const std::string& key, const std::string& host) {
    Analytics& a = analytics();
    std::lock_guard lock(a.mutex);
    if (key.empty() || host.empty()) {
        a.key.clear();
        a.url.clear();
        return;
    }
    a.key = key;
    a.url = host;
    while (!a.url.empty() && a.url.back() == '/') a.url.pop_back();
    a.url += CAPTURE_PATH;
}

void _track(const std::string& event, const nlohmann::ordered_json& properties) {
    try {
        Analytics& a = analytics();
        std::string key;
        {
            std::lock_guard lock(a.mutex);
            if (a.url.empty()) return;
            key = a.key;
        }
        nlohmann::ordered_json props =
            properties.is_object() ? properties : nlohmann::ordered_json::object();
        props["app"] = "talvo";
        nlohmann::ordered_json body = {{"api_key", key},
                                       {"event", event},
                                       {"distinct_id", DISTINCT_ID},
                                       {"properties", props},
                                       {"timestamp", analytics_timestamp(now_wall())}};
        std::string text =
            body.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard lock(a.mutex);
        if (a.queue.size() >= MAX_QUEUED_EVENTS) return;
        a.queue.push_back(std::move(text));
        a.sender.start("Analytics", sender_loop, true);
        a.wake.notify_one();
    } catch (...) {
        // Analytics never fails towards its caller.
    }
}

}  // namespace talvo
