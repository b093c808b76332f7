/*
 * Loads the whole log into memory and splits it at CR LF; a log that cannot be opened gives an
 * empty list.
 */
#include "support/program_log.h"

#include <fstream>
#include <iterator>

#include "core/paths.h"

namespace talvo::test {

std::vector<std::string> log_messages() {
    std::ifstream in(data_file(LOG_FILE), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    // Each line is "[time] message" and ends with CR LF.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        // An unfinished last line runs to the end of the text; pos then lands past it, which ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const size_t close = line.find("] ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        pos = end + 2;
    }
    return out;
}

}  // namespace talvo::test
