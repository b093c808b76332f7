// The identity text, from whatever this computer lets the platform code read.
#include "platform/device_identity.h"

#include <random>

namespace talvo::platform {

namespace {

// A random node with the multicast bit (the lowest bit of the first octet) set, so that it
// can never be a real card's address.
std::uint64_t random_node() {
    static const std::uint64_t node = [] {
        std::random_device rd;
        const std::uint64_t bits = (std::uint64_t{rd()} << 32) ^ rd();
        return (bits & 0xFFFFFFFFFFFFull) | (std::uint64_t{1} << 40);
    }();
    return node;
}

}  // namespace

std::string device_identity_text(const std::optional<std::string>& guid,
                                 std::optional<std::uint64_t> node) {
    if (guid) return *guid;
    return std::to_string(node ? *node : random_node());
}

std::string device_identity_text() {
    std::optional<std::string> guid = machine_guid();
    if (guid) return device_identity_text(guid, std::nullopt);
    return device_identity_text(std::nullopt, hardware_node());
}

}  // namespace talvo::platform
