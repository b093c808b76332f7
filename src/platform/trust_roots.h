// The certificate authorities that the system trusts to vouch for a server (Windows only: on
// Linux the TLS library reads the system's trust directory itself).
#pragma once

#include <string>
#include <vector>

namespace talvo::platform {

// What the system's store of trusted roots holds for server authentication.
struct TrustRoots {
    bool opened = false;           // false: the store could not be opened (`error` says why)
    std::vector<std::string> der;  // each root's certificate, DER-encoded
    std::string error;
};

#if defined(_WIN32)
// The Windows "ROOT" store (the user's and the machine's trusted roots): the X.509 roots that
// are valid now and whose intended uses, when the store restricts them, include server
// authentication.
TrustRoots system_server_roots();
#endif

}  // namespace talvo::platform
