// The HTTPS client library (libcurl), opened on first use rather than at program start (see
// platform/linux/lazy_library.h): the curl_* functions the program calls are defined here and
// forward to the library. Without it, each fails with the library's own failure (a null
// handle, CURLE_FAILED_INIT), and the first use logs why it could not be loaded. Linux only;
// Windows links the library.
#include <curl/curl.h>

#include <atomic>
#include <cstdarg>

#include "core/log.h"
#include "platform/linux/lazy_library.h"

namespace talvo {

namespace {

constexpr const char* CURL_SONAME = "libcurl.so.4";

// Every function of the library that the program calls.
#define TALVO_CURL_FUNCTIONS(X) \
    X(curl_global_init)         \
    X(curl_easy_init)           \
    X(curl_easy_cleanup)        \
    X(curl_easy_reset)          \
    X(curl_easy_perform)        \
    X(curl_easy_setopt)         \
    X(curl_easy_getinfo)        \
    X(curl_easy_strerror)       \
    X(curl_mime_init)           \
    X(curl_mime_free)           \
    X(curl_mime_addpart)        \
    X(curl_mime_name)           \
    X(curl_mime_filename)       \
    X(curl_mime_type)           \
    X(curl_mime_data_cb)        \
    X(curl_share_init)          \
    X(curl_share_setopt)        \
    X(curl_share_cleanup)       \
    X(curl_slist_append)        \
    X(curl_slist_free_all)

struct Curl {
#define TALVO_ENTRY(f) decltype(&::f) f;
    TALVO_CURL_FUNCTIONS(TALVO_ENTRY)
#undef TALVO_ENTRY
};

// What curl_global_init was asked for; applied when the library is opened.
std::atomic<long> g_global_flags{CURL_GLOBAL_DEFAULT};

void fill(platform::LibraryLoader& library, Curl& curl) {
#define TALVO_BIND(f) library.bind(curl.f, #f);
    TALVO_CURL_FUNCTIONS(TALVO_BIND)
#undef TALVO_BIND
    if (!library.error().empty()) {
        log(library.error());
        return;
    }
    // Inside the library's once-only opening, so no other thread uses the library yet.
    curl.curl_global_init(g_global_flags.load());
}

platform::LazyLibrary<Curl>& library() {
    static platform::LazyLibrary<Curl> lib(CURL_SONAME, fill);
    return lib;
}

const Curl* curl() {
    return library().get();
}

// How a function pointer travels through the variadic option functions.
using FunctionArg = void (*)();

}  // namespace

}  // namespace talvo

using talvo::curl;
using talvo::FunctionArg;

// The start-up call only notes the flags: the library is initialised when it is opened.
CURLcode curl_global_init(long flags) {
    talvo::g_global_flags.store(flags);
    return CURLE_OK;
}

CURL* curl_easy_init(void) {
    const auto* c = curl();
    return c ? c->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (const auto* c = curl()) c->curl_easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (const auto* c = curl()) c->curl_easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto* c = curl();
    return c ? c->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// The argument is read by the option's type, as the library itself reads it.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    const auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    std::va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)  // long, and the values of a set
        code = c->curl_easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)  // objects, strings, lists, callback data
        code = c->curl_easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = c->curl_easy_setopt(handle, option, va_arg(args, FunctionArg));
    else if (option < CURLOPTTYPE_BLOB)
        code = c->curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
    else  // a struct curl_blob*
        code = c->curl_easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every query writes through a pointer.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    const auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    std::va_list args;
    va_start(args, info);
    const CURLcode code = c->curl_easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}

const char* curl_easy_strerror(CURLcode code) {
    const auto* c = curl();
    return c ? c->curl_easy_strerror(code) : talvo::library().error().c_str();
}

curl_mime* curl_mime_init(CURL* handle) {
    const auto* c = curl();
    return c ? c->curl_mime_init(handle) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
    if (const auto* c = curl()) c->curl_mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
    const auto* c = curl();
    return c ? c->curl_mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
    const auto* c = curl();
    return c ? c->curl_mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
    const auto* c = curl();
    return c ? c->curl_mime_filename(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
    const auto* c = curl();
    return c ? c->curl_mime_type(part, mimetype) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data_cb(curl_mimepart* part, curl_off_t datasize, curl_read_callback readfunc,
                           curl_seek_callback seekfunc, curl_free_callback freefunc, void* arg) {
    const auto* c = curl();
    return c ? c->curl_mime_data_cb(part, datasize, readfunc, seekfunc, freefunc, arg)
             : CURLE_FAILED_INIT;
}

CURLSH* curl_share_init(void) {
    const auto* c = curl();
    return c ? c->curl_share_init() : nullptr;
}

// The argument is read by the option, as the library itself reads it.
CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...) {
    const auto* c = curl();
    if (!c) return CURLSHE_NOT_BUILT_IN;
    std::va_list args;
    va_start(args, option);
    CURLSHcode code;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:  // a curl_lock_data, passed as an int
            code = c->curl_share_setopt(share, option, va_arg(args, int));
            break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC:
            code = c->curl_share_setopt(share, option, va_arg(args, FunctionArg));
            break;
        case CURLSHOPT_USERDATA:
            code = c->curl_share_setopt(share, option, va_arg(args, void*));
            break;
        default:  // none the program sets
            code = CURLSHE_BAD_OPTION;
            break;
    }
    va_end(args);
    return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    const auto* c = curl();
    return c ? c->curl_share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    const auto* c = curl();
    return c ? c->curl_slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const auto* c = curl()) c->curl_slist_free_all(list);
}
