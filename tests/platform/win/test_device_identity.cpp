// This computer's identity. Where the runner knows the true values (the prefix's MachineGuid,
// the host's name, its network cards' addresses) it passes them in the environment and they
// must match; otherwise only their form is checked. The identity text comes from the GUID while
// it is stored as text, and from the hardware node once the value is gone or is not text.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

#include "check.h"
#include "platform/device_identity.h"

using namespace talvo::platform;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool is_guid_text(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void guid() {
    const auto g = machine_guid();
    CHECK(g.has_value());
    if (!g) return;
    CHECK(is_guid_text(*g));  // exactly as stored: no terminating NUL, nothing trimmed
    if (const std::string expected = env("TALVO_CHECK_MACHINE_GUID"); !expected.empty())
        CHECK_EQ(*g, expected);
}

void host_name() {
    const std::string name = dns_host_name();
    CHECK(!name.empty());
    CHECK(name.find('\0') == std::string::npos);
    CHECK(name.find('.') == std::string::npos);
    if (const std::string expected = env("TALVO_CHECK_HOST_NAME"); !expected.empty())
        CHECK_EQ(lower(name), lower(expected));
}

void node() {
    const auto first = hardware_node();
    CHECK(first.has_value());
    if (!first) return;
    CHECK(*first < (std::uint64_t{1} << 48));
    CHECK_EQ(hardware_node().value_or(0), *first);  // the same card every time
    // The runner lists the network cards' addresses as 12 hex digits each.
    if (const std::string cards = env("TALVO_CHECK_NODES"); !cards.empty()) {
        bool matched = false;
        std::istringstream in(cards);
        for (std::string card; in >> card;)
            matched = matched || std::strtoull(card.c_str(), nullptr, 16) == *first;
        if (!matched)
            std::fprintf(stderr, "  node %llx is none of: %s\n",
                         static_cast<unsigned long long>(*first), cards.c_str());
        CHECK(matched);
    }
}

// The Cryptography key of the 64-bit view, open for changing its values.
class CryptographyKey {
  public:
    CryptographyKey() {
        ok_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                            &key_) == ERROR_SUCCESS;
    }
    ~CryptographyKey() {
        if (ok_) RegCloseKey(key_);
    }
    bool ok() const { return ok_; }
    bool set_text(const std::wstring& text) {
        return RegSetValueExW(
                   key_, L"MachineGuid", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    bool set_number(DWORD n) {
        return RegSetValueExW(key_, L"MachineGuid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                              sizeof n) == ERROR_SUCCESS;
    }
    bool remove() { return RegDeleteValueW(key_, L"MachineGuid") == ERROR_SUCCESS; }

  private:
    HKEY key_ = nullptr;
    bool ok_ = false;
};

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());  // a GUID is ASCII
}

void identity_text_falls_back_to_the_node() {
    const auto stored = machine_guid();
    CHECK(stored.has_value());
    if (!stored) return;
    CHECK_EQ(device_identity_text(), *stored);

    CryptographyKey key;
    CHECK(key.ok());
    if (!key.ok()) return;
    const std::string node_text = std::to_string(hardware_node().value_or(0));

    CHECK(key.remove());
    CHECK(!machine_guid().has_value());
    CHECK_EQ(device_identity_text(), node_text);

    CHECK(key.set_number(42));
    CHECK(!machine_guid().has_value());
    CHECK_EQ(device_identity_text(), node_text);

    // Mixed case and spaces are kept as stored.
    CHECK(key.set_text(L" AbC-123 "));
    CHECK_EQ(machine_guid().value_or(""), std::string(" AbC-123 "));
    CHECK_EQ(device_identity_text(), std::string(" AbC-123 "));

    CHECK(key.set_text(wide(*stored)));
    CHECK_EQ(machine_guid().value_or(""), *stored);
}

}  // namespace

int main() {
    guid();
    host_name();
    node();
    identity_text_falls_back_to_the_node();
    return check::summary("device identity");
}
