// Protecting secrets for the current user: round trips of texts and binary data, and blobs
// whose sealed part was damaged, or that were never protected, are refused.
#include <string>

#include "check.h"
#include "platform/data_protection.h"

using namespace talvo::platform;

namespace {

std::string all_bytes() {
    std::string s;
    for (int round = 0; round < 16; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

void round_trips() {
    struct Case {
        const char* name;
        std::string plain;
    };
    const Case cases[] = {
        {"token", "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl"},
        {"one byte", "x"},
        {"binary with NULs, 4 KiB", all_bytes()},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto blob = protect_bytes(c.plain, &error);
        CHECK(blob.has_value());
        if (!blob) {
            std::fprintf(stderr, "  case %s: %s\n", c.name, error.c_str());
            continue;
        }
        CHECK(error.empty());
        CHECK(*blob != c.plain);
        if (c.plain.size() >= 8) CHECK(blob->find(c.plain) == std::string::npos);
        const auto back = unprotect_bytes(*blob);
        CHECK(back.has_value());
        if (back) CHECK_EQ(back->size(), c.plain.size());
        if (back) CHECK(*back == c.plain);
    }
}

// Some systems protect nothing at all; then the failure comes with its reason.
void empty_input() {
    std::string error;
    const auto blob = protect_bytes("", &error);
    if (blob) {
        CHECK(error.empty());
        CHECK_EQ(unprotect_bytes(*blob).value_or("not unprotected"), std::string());
    } else {
        CHECK(!error.empty());
    }
}

void refused_blobs() {
    const auto blob = protect_bytes("secret token");
    CHECK(blob.has_value());
    if (!blob) return;

    // The sealed data and its signature make up the end of the blob; its header is not
    // checked the same way everywhere.
    std::string flipped = *blob;
    flipped[flipped.size() - 30] = static_cast<char>(flipped[flipped.size() - 30] ^ 0x01);
    std::string last_flipped = *blob;
    last_flipped.back() = static_cast<char>(last_flipped.back() ^ 0x80);

    struct Case {
        const char* name;
        std::string blob;
    };
    const Case cases[] = {
        {"one bit flipped in the sealed data", flipped},
        {"one bit flipped at the end", last_flipped},
        {"truncated", blob->substr(0, blob->size() - 8)},
        {"plain text token", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1In0.c2ln"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const bool refused = !unprotect_bytes(c.blob).has_value();
        if (!refused) std::fprintf(stderr, "  case %s was accepted\n", c.name);
        CHECK(refused);
    }
}

}  // namespace

int main() {
    round_trips();
    empty_input();
    refused_blobs();
    return check::summary("data protection");
}
