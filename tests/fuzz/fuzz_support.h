// Shared pieces of the loader fuzz targets: a private data directory, the input written as
// the file under test, and the checks every result must pass.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "fuzz_check.h"
#include "store/json_style.h"

namespace talvo::fuzz {

// A fresh data directory under TMPDIR (scripts/test-fuzz points it at a folder it removes).
inline void init_data_dir() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "talvo-fuzz-XXXXXX").string();
    require(mkdtemp(tmpl.data()) != nullptr, "temporary folder");
    set_data_dir(tmpl);
    // Keep the key folder away from the real one.
    setenv("XDG_CONFIG_HOME", (fs::path(tmpl) / "config").c_str(), 1);
}

inline void write_input(std::string_view file, const uint8_t* data, size_t size) {
    std::ofstream out(data_file(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(out), "writing the input file");
}

// What a save would write: pure ASCII, CR LF between lines and none at the end, and it reads
// back as the same value.
inline void check_written_form(const Json& value) {
    const std::string text = dump_json(value);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        require(c < 0x80, "written form is pure ASCII");
        if (c == '\n') require(i > 0 && text[i - 1] == '\r', "every line end is CR LF");
        if (c == '\r') require(i + 1 < text.size() && text[i + 1] == '\n', "no bare CR");
    }
    require(text.empty() || text.back() != '\n', "no final line end");
    const Json back = Json::parse(text, nullptr, false);
    require(!back.is_discarded() && back == value, "written form reads back the same");
}

}  // namespace talvo::fuzz
