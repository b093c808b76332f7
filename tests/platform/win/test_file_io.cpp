// The program's files under a folder whose name is not ASCII, as a profile such as
// C:\Users\Müller gives it: the log's appends, the save's new file and its replacing rename
// all reach the file by its whole name.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "check.h"
#include "platform/file_io.h"

using namespace talvo::platform;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path temp_folder() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    return fs::path(std::wstring(buf, n)) / L"talvo-file-io-M\u00fcller-\u65e5\u672c-\U0001f600";
}

void appends_by_the_whole_name(const fs::path& dir) {
    const fs::path log = dir / L"talvo.log";
    bool missing = true;
    CHECK_EQ(append_to_file(log, "[1] first\r\n", &missing), std::string());
    CHECK(!missing);
    CHECK_EQ(append_to_file(log, "[2] second\r\n"), std::string());
    CHECK_EQ(read_all(log), std::string("[1] first\r\n[2] second\r\n"));
    // Nothing was written under a name the ANSI code page made of it.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.is_regular_file();
    CHECK_EQ(entries, 1);
}

void missing_folder_is_told(const fs::path& dir) {
    bool missing = false;
    CHECK(!append_to_file(dir / L"gone" / L"talvo.log", "x", &missing).empty());
    CHECK(missing);
    bool exists = true;
    CHECK(!write_new_file(dir / L"gone" / L"usage.json", "{}", &missing, &exists).empty());
    CHECK(missing);
    CHECK(!exists);
}

void new_file_then_replace(const fs::path& dir) {
    const fs::path target = dir / L"usage.json";
    const fs::path temp = dir / L".usage.json.talvo-save-0000abcd";
    CHECK_EQ(write_new_file(temp, "{\"old\": 1}"), std::string());
    CHECK_EQ(replace_file(temp, target), std::string());
    CHECK_EQ(write_new_file(temp, "{\"new\": 2}"), std::string());
    bool missing = true, exists = false;
    CHECK(!write_new_file(temp, "again", &missing, &exists).empty());
    CHECK(exists);
    CHECK(!missing);
    CHECK_EQ(read_all(temp), std::string("{\"new\": 2}"));
    CHECK_EQ(replace_file(temp, target), std::string());
    CHECK_EQ(read_all(target), std::string("{\"new\": 2}"));
    CHECK(!fs::exists(temp));
}

}  // namespace

int main() {
    const fs::path dir = temp_folder();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    appends_by_the_whole_name(dir);
    missing_folder_is_told(dir);
    new_file_then_replace(dir);
    fs::remove_all(dir, ec);
    return check::summary("file io");
}
