/*
 * Walks the chunks of a WAV file from byte 12 until it meets the samples. The format chunk must
 * come first, since the data is converted only after its layout was accepted. Each read is
 * preceded by a check that the bytes are there.
 */
#include "wav_input.h"

namespace talvo::local {

namespace {

// Little-endian: the bytes 80 3E 00 00 give 16000. Going through unsigned char keeps bytes from
// 0x80 up from being sign-extended. The caller ensures that four bytes exist at `at`.
uint32_t u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

// `samples` is emptied first and filled only on success, so a failure leaves it empty. The length
// in the RIFF header is not compared with the file.
bool read_wav(std::string_view b, std::vector<int16_t>* samples, std::string* error) {
    samples->clear();
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
        *error = "The file is not a WAV file.";
        return false;
    }
    bool have_fmt = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string_view id = b.substr(at, 4);
        const uint64_t size = u32(b, at + 4);
        const size_t body = at + 8;
        const size_t avail = b.size() - body;
        if (id == "fmt ") {
            // The last field read ends 16 bytes into the chunk, so both the declared size and the
            // bytes present must reach that far.
            if (size < 16 || avail < 16) {
                *error = "The WAV format chunk is too short.";
                return false;
            }
            const uint16_t format = u16(b, body), channels = u16(b, body + 2);
            const uint32_t rate = u32(b, body + 4);
            const uint16_t bits = u16(b, body + 14);
            if (format != 1 || bits != 16) {
                *error = "Only 16-bit PCM audio is accepted.";
                return false;
            }
            if (channels != 1) {
                *error = "Only mono audio is accepted.";
                return false;
            }
            if (rate != 16000) {
                *error = "Only 16000 Hz audio is accepted.";
                return false;
            }
            have_fmt = true;
        } else if (id == "data") {
            if (!have_fmt) {
                *error = "The WAV data comes before its format.";
                return false;
            }
            // Halving drops an odd last byte: 7 bytes give 3 samples. An empty data chunk succeeds
            // with no samples.
            const size_t n = static_cast<size_t>(size < avail ? size : avail) / 2;
            samples->resize(n);
            for (size_t i = 0; i < n; ++i)
                (*samples)[i] = static_cast<int16_t>(u16(b, body + 2 * i));
            return true;
        }
        // A skipped chunk that runs past the end leaves nothing to read after it, so the search
        // ends in the error below.
        if (size > avail) break;
        // Chunks are padded to an even length: one of 5 bytes takes up 6. If the final pad byte is
        // absent, `at` passes the end by one and the loop stops.
        at = body + static_cast<size_t>(size) + (size & 1);
    }
    *error = have_fmt ? "The WAV file has no data." : "The WAV file has no format chunk.";
    return false;
}

}  // namespace talvo::local
