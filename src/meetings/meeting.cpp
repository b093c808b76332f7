#include "meetings/meeting.h"

#include <algorithm>

namespace talvo {

void Meeting::add_text(int chunk, std::string text) {
    // After every text of an earlier or the same chunk: a slow chunk takes its own place.
    auto at = std::upper_bound(texts.begin(), texts.end(), chunk,
                               [](int c, const auto& t) { return c < t.first; });
    texts.insert(at, {chunk, std::move(text)});
}

std::string Meeting::transcript() const {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += '\n';
        out += texts[i].second;
    }
    return out;
}

}  // namespace talvo
