// Any bytes as the website's version file: the reading never throws, a readable file gives a
// remote version without a leading "v", and every version text has a tuple to compare.
#include <string>

#include "app/update_check.h"
#include "fuzz_check.h"

using talvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const talvo::VersionFile file = talvo::read_version_file(body);
    require(file.ok == file.error.empty(), "either a version or a reason");
    if (file.ok) require(file.remote.empty() || file.remote[0] != 'v', "no leading v");
    require(!talvo::_vtuple(body).empty(), "every text has a tuple");
    require(!talvo::_vtuple(file.remote).empty(), "every version has a tuple");
    (void)talvo::is_newer_version(body, "2.4.0");
    return 0;
}
