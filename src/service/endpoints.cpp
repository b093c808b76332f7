/*
 * Keeps one process-wide set of addresses, filled from the build settings on first use and read or
 * replaced under a mutex.
 */
#include "service/endpoints.h"

#include <mutex>

#include "talvo/build_settings.h"

namespace talvo {

namespace {

std::mutex g_mutex;

// Hands out a reference to the shared object, so callers must hold g_mutex while they use it.
ServiceEndpoints& current() {
    static ServiceEndpoints endpoints = default_service_endpoints();
    return endpoints;
}

}  // namespace

ServiceEndpoints default_service_endpoints() {
    return {settings::SERVER_URL, settings::MEETING_URL, settings::AUTH_URL,
            settings::UPDATE_CHECK_URL};
}

ServiceEndpoints service_endpoints() {
    std::lock_guard lock(g_mutex);
    // Copied before the lock is released, so a later replacement leaves the caller's strings
    // alone.
    return current();
}

void set_service_endpoints_for_tests(const ServiceEndpoints& endpoints) {
    std::lock_guard lock(g_mutex);
    current() = endpoints;
}

void reset_service_endpoints_for_tests() {
    std::lock_guard lock(g_mutex);
    current() = default_service_endpoints();
}

}  // namespace talvo
