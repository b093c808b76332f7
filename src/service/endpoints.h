// Where the service client sends its requests. The addresses come from the build settings;
// tests point them at a local service of their own.
#pragma once

#include <string>

namespace talvo {

struct ServiceEndpoints {
    std::string server_url;   // the dictation endpoint (".../transcribe")
    std::string meeting_url;  // the meeting-chunk endpoint (".../meeting/transcribe")
    std::string auth_url;     // the account API base (ends in "/api/v1")
    std::string update_url;   // the version file
};

// The build's endpoints.
ServiceEndpoints default_service_endpoints();
// The endpoints in force now; safe from any thread.
ServiceEndpoints service_endpoints();
// Replaces the endpoints (tests only).
void set_service_endpoints_for_tests(const ServiceEndpoints& endpoints);
// Back to the build's endpoints.
void reset_service_endpoints_for_tests();

}  // namespace talvo
