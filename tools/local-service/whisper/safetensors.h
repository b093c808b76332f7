// The tensor file of a model: an 8-byte little-endian header length, a JSON header naming each
// tensor's element type, shape and byte range (from the end of the header), then the bytes.
// The header is read against the file's real size: every length, shape and offset is checked,
// without overflow, before anything is read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvo::local::whisper {

enum class DType { f32, f16, bf16, f64, i64, i32, i16, i8, u8, boolean };

struct TensorInfo {
    DType dtype = DType::f32;
    std::vector<uint64_t> shape;
    uint64_t begin = 0;  // byte offset in the file
    uint64_t end = 0;    // one past the last byte
    uint64_t elements() const;
};

struct TensorIndex {
    std::map<std::string, TensorInfo> tensors;
    std::map<std::string, std::string> metadata;  // the "__metadata__" entry, texts only
};

// Refuses a header longer than this (real ones are a few tens of kilobytes).
inline constexpr uint64_t MAX_HEADER_BYTES = 100u << 20;

// The index of a file of `file_size` bytes whose first bytes are `head` (at least the 8-byte
// length and the header it announces). Nullopt with `*error` set when the header is not one
// this file can hold: a length past the file's end, JSON that is not an object of tensors, an
// unknown type, a shape whose size overflows or does not match its byte range, a range
// outside the data or overlapping another.
std::optional<TensorIndex> parse_header(std::span<const uint8_t> head, uint64_t file_size,
                                        std::string* error);

// An open tensor file: its index, and its tensors read as 32-bit floats on demand.
class TensorFile {
  public:
    static std::optional<TensorFile> open(const std::filesystem::path& file, std::string* error);
    const TensorIndex& index() const { return index_; }
    // The tensor `name` as floats (converted from 16-bit floats when stored so), with the
    // shape `shape`; nullopt with `*error` set when it is missing, of another shape or type,
    // or cannot be read.
    std::optional<std::vector<float>> read(const std::string& name,
                                           const std::vector<uint64_t>& shape,
                                           std::string* error) const;

  private:
    std::filesystem::path path_;
    TensorIndex index_;
};

std::string shape_text(const std::vector<uint64_t>& shape);

}  // namespace talvo::local::whisper
