#include "store/json_style.h"

namespace talvo {

std::string dump_json(const Json& value) {
    // With ensure_ascii every string byte above U+007E and below U+0020 is escaped, so the
    // only line feeds left in the text are the structural ones between lines; those, and
    // only those, become CR LF.
    const std::string lf = value.dump(2, ' ', true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(lf.size() + lf.size() / 8);
    for (char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace talvo
