/*
 * Events pass from any calling thread to one background sender through a bounded queue of finished
 * JSON bodies. setup_analytics stores the key and the capture URL, and an empty URL is what turns
 * _track off. _track builds the body, queues it and starts the sender on first use; the sender
 * then loops for the rest of the process, posting one body at a time. One mutex guards the queue,
 * the settings and the started flag, and it is not held during a post.
 */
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
    std::condition_variable wake;
    std::deque<std::string> queue;  // request bodies, ready to post
    std::string key;
    std::string url;
    bool sender_started = false;
};

Analytics& analytics() {
    static auto* a = new Analytics;  // lives as long as the detached sender may use it
    return *a;
}

size_t discard_body(char*, size_t size, size_t n, void*) {
    // Reporting every byte as handled keeps libcurl from treating the transfer as failed; without
    // this callback it would write the reply to standard output.
    return size * n;
}

void post_event(CURL* curl, const std::string& url, const std::string& body) {
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer, so `body` must stay alive until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Without its trust rules the event is not sent.
    if (const std::string refused = apply_tls_trust(curl); !refused.empty())
        log("Analytics: not sent, " + refused);
    else
        curl_easy_perform(curl);  // delivery is best effort; failures are dropped
    curl_slist_free_all(headers);
}

void sender_loop() {
    Analytics& a = analytics();
    CURL* curl = curl_easy_init();
    for (;;) {
        std::string body;
        std::string url;
        {
            std::unique_lock lock(a.mutex);
            // The predicate also covers an event queued before this thread began waiting, whose
            // notification would otherwise be missed.
            a.wake.wait(lock, [&] { return !a.queue.empty(); });
            body = std::move(a.queue.front());
            a.queue.pop_front();
            url = a.url;
        }
        // Without a handle, events are still taken off the queue but dropped.
        if (curl) {
            // Clears the previous event's options, including pointers to strings now gone, while
            // keeping live connections for reuse.
            curl_easy_reset(curl);
            post_event(curl, url, body);
        }
    }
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
        // Set after the copy, so it replaces an "app" property given by the caller.
        props["app"] = "talvo";
        nlohmann::ordered_json body = {{"api_key", key},
                                       {"event", event},
                                       {"distinct_id", DISTINCT_ID},
                                       {"properties", props},
                                       {"timestamp", analytics_timestamp(now_wall())}};
        // Invalid UTF-8 is replaced instead of throwing, and non-ASCII characters are escaped. The
        // lock is not held while the body is built.
        std::string text =
            body.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard lock(a.mutex);
        if (a.queue.size() >= MAX_QUEUED_EVENTS) return;
        a.queue.push_back(std::move(text));
        // If the thread cannot be started the flag stays false, so the next event accepted tries
        // again; this one waits in the queue.
        if (!a.sender_started) a.sender_started = start_thread("Analytics", sender_loop);
        a.wake.notify_one();
    } catch (...) {
        // Analytics never fails towards its caller.
    }
}

}  // namespace talvo
