// What identifies this computer for the sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvo::platform {

// The machine GUID exactly as stored (Windows: MachineGuid in the 64-bit registry view;
// Linux: /etc/machine-id), or nothing when it cannot be read.
std::optional<std::string> machine_guid();
// The computer's DNS host name without domain; empty when unknown.
std::string dns_host_name();
// The 48-bit network hardware address (the node of a sequential UUID), or nothing.
std::optional<std::uint64_t> hardware_node();

}  // namespace talvo::platform
