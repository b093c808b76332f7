// The sound server's client library (libpulse), opened on first use: the pa_* functions the
// platform layer calls are defined beside this header and forward to the library. Without it,
// each fails as the library's own failures look: a null object, a negative error code, a
// failed state; pa_strerror gives the reason the library could not be loaded.
#pragma once

#include <string>

namespace talvo::platform {

// Why the library cannot be used ("Cannot load libpulse.so.0: {reason}"), empty when it can.
// The first call from any thread opens it.
const std::string& pulse_library_error();

}  // namespace talvo::platform
