#include "platform/trust_roots.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

// Whether the store lets this root vouch for servers: every use when it names none, otherwise
// only when server authentication is among them.
bool vouches_for_servers(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
    if (usage->cUsageIdentifier == 0)
        // An empty list means every use when the system says "not found", and no use otherwise.
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
            return true;
    return false;
}

bool valid_now(PCCERT_CONTEXT cert) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CompareFileTime(&cert->pCertInfo->NotBefore, &now) <= 0 &&
           CompareFileTime(&now, &cert->pCertInfo->NotAfter) <= 0;
}

}  // namespace

TrustRoots system_server_roots() {
    TrustRoots out;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        out.error = win::error_text(GetLastError());
        return out;
    }
    PCCERT_CONTEXT cert = nullptr;
    try {
        while ((cert = CertEnumCertificatesInStore(store, cert))) {
            if (!(cert->dwCertEncodingType & X509_ASN_ENCODING) || !cert->pbCertEncoded) continue;
            if (!valid_now(cert) || !vouches_for_servers(cert)) continue;
            out.der.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded),
                                 cert->cbCertEncoded);
        }
        out.opened = true;
    } catch (...) {
        if (cert) CertFreeCertificateContext(cert);  // the enumeration stopped halfway
        out.der.clear();
        out.error = "out of memory";
    }
    CertCloseStore(store, 0);
    return out;
}

}  // namespace talvo::platform
