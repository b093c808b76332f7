// Trust for every HTTPS request: the system's store plus the build's optional extra
// certificate authority. Verification of the peer and of its host name is always on.
#pragma once

typedef void CURL;

namespace talvo {

// Once at program load, before any thread makes a request.
void init_https();
// Applies the trust settings to one libcurl handle.
void apply_tls_trust(CURL* handle);

}  // namespace talvo
