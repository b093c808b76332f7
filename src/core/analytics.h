// The product-analytics client: named events with properties, sent in the background.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/clock.h"

namespace talvo {

// Once at program load. Without a key or a host, _track does nothing at all.
void setup_analytics(const std::string& key, const std::string& host);
// Queues one event (with "app": "talvo" and the distinct id "windows") and returns at once;
// never fails towards the caller. The queue is bounded: when full, the event is dropped.
void _track(const std::string& event,
            const nlohmann::ordered_json& properties = nlohmann::ordered_json::object());

// An event's time stamp: the local time with its offset from UTC, "2026-07-01T15:00:05+0200".
std::string analytics_timestamp(WallTime t);

}  // namespace talvo
