// What identifies this computer: the machine GUID of the registry's 64-bit view, the DNS host
// name and the node of a sequential UUID (the network hardware address).
#include "platform/device_identity.h"

#include <windows.h>

#include <rpc.h>

#include <vector>

#include "platform/win/wide_text.h"

namespace talvo::platform {

std::optional<std::string> machine_guid() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> data(64);
    DWORD type = 0;
    LONG rc = ERROR_MORE_DATA;
    DWORD bytes = 0;
    for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
        bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key, L"MachineGuid", nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (rc == ERROR_MORE_DATA) data.resize(bytes / sizeof(wchar_t) + 1);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    // The stored data may or may not carry its terminating NUL.
    if (const auto nul = text.find(L'\0'); nul != std::wstring_view::npos)
        text = text.substr(0, nul);
    return win::to_utf8(text);
}

std::string dns_host_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
    name.resize(size);
    return win::to_utf8(name);
}

std::optional<std::uint64_t> hardware_node() {
    UUID uuid{};
    const RPC_STATUS rc = UuidCreateSequential(&uuid);
    // Without a network card the system still makes a node of its own.
    if (rc != RPC_S_OK && rc != RPC_S_UUID_LOCAL_ONLY) return std::nullopt;
    std::uint64_t node = 0;
    for (int i = 2; i < 8; ++i) node = (node << 8) | uuid.Data4[i];
    return node;
}

}  // namespace talvo::platform
