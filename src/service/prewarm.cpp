/*
 * Sends one HEAD request through the shared session and drops both its result and any exception.
 */
#include "service/prewarm.h"

#include "service/endpoints.h"
#include "service/http_request.h"
#include "service/http_session.h"

namespace talvo {

void _prewarm() {
    try {
        HttpRequest request;
        request.method = "HEAD";
        request.url = service_endpoints().server_url;
        request.timeouts = {5.0, 5.0};
        // Must be the session the short post_dictation overload uses, or the opened connection
        // would not serve it.
        request.session = _get_http_session();
        (void)perform_request(request);
    } catch (...) {
        // The first dictation opens its own connection.
    }
}

}  // namespace talvo
