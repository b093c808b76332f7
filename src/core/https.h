// Trust for every HTTPS request: the system's store plus the build's optional extra
// certificate authority. Verification of the peer and of its host name is always on.
#pragma once

#include <string>

typedef void CURL;

namespace talvo {

// Once at program load, before any thread makes a request.
void init_https();
// Applies the trust settings to one libcurl handle. Gives why one could not be set (a library
// too old or built without it), empty when all were; a handle so left must not be used.
std::string apply_tls_trust(CURL* handle);
// Why a libcurl option that carries a rule could not be set: "{what}: {the library's words}";
// empty when `code` is CURLE_OK.
std::string option_refused(const char* what, int code);

}  // namespace talvo
