// Run with a file that is not a library first on the library path as libcurl.so.4: a request,
// on the shared session or on its own, fails as a request error, and the log says once why
// the library could not be loaded.
#include <gtest/gtest.h>

#include <sstream>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "service/http_request.h"

namespace talvo {
namespace {

TEST(BrokenCurlLibrary, RequestsFailAndTheLogSaysWhyOnce) {
    test::TempDir dir;
    set_data_dir(dir.path());
    for (const bool shared : {true, false}) {
        HttpRequest request;
        request.method = "GET";
        request.url = "https://127.0.0.1:9/version";
        if (shared) request.session = _get_http_session();
        const HttpResult r = perform_request(request);
        EXPECT_FALSE(r.answered);
        EXPECT_FALSE(r.connection_failure);
        EXPECT_EQ(r.kind, "RequestError");
        EXPECT_EQ(r.error, "could not create a request handle");
    }
    std::istringstream log(test::read_file(data_file(LOG_FILE)));
    int reasons = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("] Cannot load libcurl.so.4: ") != std::string::npos &&
            line.find("broken-libraries/libcurl.so.4") != std::string::npos)
            ++reasons;
    EXPECT_EQ(reasons, 1);
}

}  // namespace
}  // namespace talvo
