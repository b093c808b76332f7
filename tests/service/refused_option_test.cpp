// A libcurl that refuses an option which carries one of the client's rules (an older library
// without CURLOPT_PROTOCOLS_STR or CURLOPT_PREREQFUNCTION, say, or one that will not set the
// trust it is given): the request is not sent and its failure names the rule. The library's
// curl_easy_setopt is stood in for by this program's own, which refuses the one option a case names
// and passes every other on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>

#include <curl/curl.h>

#include "service/transcription.h"
#include "service_fixture.h"

namespace {

std::atomic<int> refused_option{-1};

using SetOption = CURLcode (*)(CURL*, CURLoption, ...);

}  // namespace

// Each option takes one long, pointer or curl_off_t, as its number's range tells.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto real = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    if (option == refused_option.load()) return CURLE_UNKNOWN_OPTION;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(args, curl_off_t));
    } else {
        result = real(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

namespace talvo {
namespace {

using test::ServiceTest;

TEST_F(ServiceTest, ARuleTheLibraryCannotSetKeepsTheRequestUnsent) {
    struct Case {
        CURLoption option;
        const char* rule;
    };
    const Case cases[] = {
        {CURLOPT_PROTOCOLS_STR, "HTTPS only"},
        {CURLOPT_XFERINFOFUNCTION, "the wait for data"},
        {CURLOPT_PREREQFUNCTION, "one send"},
        {CURLOPT_SSL_VERIFYPEER, "peer verification"},
        {CURLOPT_SSL_VERIFYHOST, "host name verification"},
        {CURLOPT_CAPATH, "the system's trust directory"},
        // The test certificate authority is the build's extra one.
        {CURLOPT_CAINFO, "the extra certificate authority"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(service().reset_counters());
        refused_option = c.option;
        const auto r = post_dictation(wav_of(1600), "en-US", "");
        refused_option = -1;
        EXPECT_FALSE(r.answered);
        EXPECT_EQ(r.kind, "RequestError");
        EXPECT_NE(r.error.find(std::string("cannot set ") + c.rule), std::string::npos) << r.error;
        EXPECT_EQ(service().requests("/transcribe"), 0);
    }
    // With every option set, the same request goes through.
    const auto sent = post_dictation(wav_of(1600), "en-US", "");
    EXPECT_TRUE(sent.answered) << sent.kind << ": " << sent.error;
    EXPECT_EQ(service().requests("/transcribe"), 1);
}

}  // namespace
}  // namespace talvo
