// Unprotects a file that was protected for the current user (DPAPI) and writes the plain bytes
// to another file; fails when the file is not such a blob. The tests under Wine read the stored
// sign-in token back with it.
//
//   unprotect IN OUT
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unprotect IN OUT\n");
        return 2;
    }
    std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
    std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return std::fprintf(stderr, "unprotect: cannot read the file\n"), 1;
    DATA_BLOB input{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
        std::fprintf(stderr, "unprotect: CryptUnprotectData failed (%lu)\n", GetLastError());
        return 1;
    }
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    return out ? 0 : 1;
}
