// What identifies this computer for the sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvo::platform {

// The machine GUID exactly as stored (Windows: MachineGuid in the 64-bit registry view;
// Linux: /etc/machine-id without its line end), or nothing when it cannot be read.
std::optional<std::string> machine_guid();
// The computer's DNS host name without domain; empty when unknown.
std::string dns_host_name();
// The 48-bit network hardware address (the node of a sequential UUID), or nothing.
std::optional<std::uint64_t> hardware_node();

// The text the device identity is a digest of: the machine GUID when it can be read, else the
// decimal text of the hardware node. Without either, the node is a random 48-bit number with
// the multicast bit set (the form a UUID node takes on a computer without a network card),
// made once per process.
std::string device_identity_text();

// The rule above, given what could be read.
std::string device_identity_text(const std::optional<std::string>& guid,
                                 std::optional<std::uint64_t> node);

}  // namespace talvo::platform
