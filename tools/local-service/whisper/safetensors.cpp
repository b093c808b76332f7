/*
 * Reads tensor files that start with an 8-byte length and a JSON header, followed by the raw data.
 * TensorFile::open loads just the header and has parse_header check it completely: types, shapes,
 * byte ranges and overlaps. TensorFile::read relies on those checks; it looks a tensor up by name,
 * reads its bytes from the file and returns them as 32-bit floats. No tensor data is kept between
 * calls, so the file must stay in place and unchanged as long as the TensorFile is used.
 */
#include "safetensors.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace talvo::local::whisper {

namespace {

struct TypeName {
    const char* name;
    DType type;
    uint64_t bytes;
};

// Serves both directions: parse_header looks up a type by its name, type_bytes finds the size by
// the enum value. A new type needs its row here to be accepted.
constexpr TypeName TYPES[] = {
    {"F32", DType::f32, 4},      {"F16", DType::f16, 2}, {"BF16", DType::bf16, 2},
    {"F64", DType::f64, 8},      {"I64", DType::i64, 8}, {"I32", DType::i32, 4},
    {"I16", DType::i16, 2},      {"I8", DType::i8, 1},   {"U8", DType::u8, 1},
    {"BOOL", DType::boolean, 1},
};

uint64_t type_bytes(DType t) {
    for (const auto& n : TYPES)
        if (n.type == t) return n.bytes;
    return 1;
}

bool fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// Widens a 16-bit float (1 sign, 5 exponent, 10 mantissa bits) to 32 bits (1, 8, 23). The exponent
// bias changes from 15 to 127 and the mantissa moves up by 13 bits. For example, 0x3c00 has
// exponent 15, which becomes 127, and that is 1.0.
float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1fu;
    uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            int e = -1;
            // Shifts until the leading one reaches bit 10, where a normal number has its implied
            // one; mant is not 0 here, so the loop ends. For 0x0001 it takes 10 shifts and e is 9,
            // so the exponent becomes 127 - 15 - 9 = 103, which is 2^-24.
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mant & 0x3ffu) << 13;
        }
    } else if (exp == 31) {
        // Infinity and NaN: the exponent is all ones in both formats, and the mantissa is kept so
        // that a NaN stays a NaN.
        bits = sign | 0x7f800000u | mant << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    float f;
    // Copies the bits, since reading them through a cast pointer would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

uint64_t TensorInfo::elements() const {
    // Starts at 1, so a tensor with an empty shape is a single value.
    uint64_t n = 1;
    for (uint64_t d : shape) n *= d;  // checked against overflow when parsed
    return n;
}

std::string shape_text(const std::vector<uint64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// head is the beginning of the file and must hold the whole header; file_size is the size of the
// full file, against which the tensors' ranges are checked. One bad entry rejects the whole file.
std::optional<TensorIndex> parse_header(std::span<const uint8_t> head, uint64_t file_size,
                                        std::string* error) {
    if (head.size() < 8 || file_size < 8) {
        fail(error, "shorter than its 8-byte header length");
        return std::nullopt;
    }
    uint64_t length = 0;
    // The length is stored with its lowest byte first, so the loop runs from the last byte down:
    // 10 01 00 00 00 00 00 00 in hex gives 0x110 = 272.
    for (int i = 7; i >= 0; --i) length = length << 8 | head[static_cast<size_t>(i)];
    // Compares with file_size - 8, which cannot wrap after the check above, whereas 8 + length
    // could overflow for a huge length.
    if (length > MAX_HEADER_BYTES || length > file_size - 8) {
        fail(error, "its header length (" + std::to_string(length) + " bytes) passes its end");
        return std::nullopt;
    }
    if (head.size() - 8 < length) {
        fail(error, "its header is cut short");
        return std::nullopt;
    }
    const uint64_t data_start = 8 + length;
    const uint64_t data_size = file_size - data_start;
    const auto* text = reinterpret_cast<const char*>(head.data() + 8);
    // The last arguments mean no callback and no exceptions: broken JSON comes back as a discarded
    // value, tested next.
    const nlohmann::json header = nlohmann::json::parse(text, text + length, nullptr, false);
    if (header.is_discarded() || !header.is_object()) {
        fail(error, "its header is not a JSON object");
        return std::nullopt;
    }
    TensorIndex index;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object()) {
                fail(error, "its __metadata__ is not an object");
                return std::nullopt;
            }
            // Metadata values that are not strings are skipped without an error.
            for (const auto& [k, v] : entry.items())
                if (v.is_string()) index.metadata[k] = v.get<std::string>();
            continue;
        }
        const std::string what = "tensor \"" + name + "\"";
        // The order matters: contains must have confirmed a key before [] reads it, because [] on
        // a const object requires that the key exists.
        if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
            !entry.contains("data_offsets") || !entry["dtype"].is_string() ||
            !entry["shape"].is_array() || !entry["data_offsets"].is_array() ||
            entry["data_offsets"].size() != 2) {
            fail(error, what + " lacks its dtype, shape or data_offsets");
            return std::nullopt;
        }
        TensorInfo info;
        const std::string dtype = entry["dtype"].get<std::string>();
        const auto type = std::find_if(std::begin(TYPES), std::end(TYPES),
                                       [&](const TypeName& t) { return dtype == t.name; });
        if (type == std::end(TYPES)) {
            fail(error, what + " has the unknown type \"" + dtype + "\"");
            return std::nullopt;
        }
        info.dtype = type->type;
        uint64_t elements = 1;
        for (const auto& d : entry["shape"]) {
            // True only for integers from 0 up, so -1 and 2.0 are both refused.
            if (!d.is_number_unsigned()) {
                fail(error, what + " has a shape that is not of whole numbers");
                return std::nullopt;
            }
            const uint64_t n = d.get<uint64_t>();
            // Divides instead of multiplying, so the test itself cannot overflow; the n != 0 part
            // avoids a division by zero. A dimension of 0 is allowed and makes the tensor empty.
            if (n != 0 && elements > std::numeric_limits<uint64_t>::max() / n) {
                fail(error, what + " has a shape too large");
                return std::nullopt;
            }
            elements *= n;
            info.shape.push_back(n);
        }
        const auto& offsets = entry["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
            fail(error, what + " has data_offsets that are not whole numbers");
            return std::nullopt;
        }
        const uint64_t begin = offsets[0].get<uint64_t>();
        const uint64_t end = offsets[1].get<uint64_t>();
        // Once begin <= end is known, end - begin below cannot wrap.
        if (begin > end || end > data_size) {
            fail(error, what + " lies outside the file's data");
            return std::nullopt;
        }
        // The range must fit the shape exactly: F16 with shape [2, 3] needs 6 * 2 = 12 bytes. read
        // depends on this when it works out its byte count from the shape.
        if (elements > std::numeric_limits<uint64_t>::max() / type->bytes ||
            elements * type->bytes != end - begin) {
            fail(error, what + " has " + std::to_string(end - begin) + " bytes for the shape " +
                            shape_text(info.shape));
            return std::nullopt;
        }
        // Offsets in the header count from the start of the data; they are stored as positions in
        // the file. With a 272-byte header the data starts at 280, so an offset of 16 becomes 296.
        info.begin = data_start + begin;
        info.end = data_start + end;
        // Empty tensors share no bytes with others, but one placed inside another's range would
        // look like an overlap below, so they are left out.
        if (begin != end) ranges.emplace_back(begin, end);
        index.tensors.emplace(name, std::move(info));
    }
    // After sorting by start, comparing neighbours is enough to find an overlap. Ranges that touch
    // are fine, and so are gaps between them.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            fail(error, "two of its tensors share bytes");
            return std::nullopt;
        }
    }
    return index;
}

std::optional<TensorFile> TensorFile::open(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(file, ec);
    if (!in || ec) {
        *error = file.string() + ": cannot be read";
        return std::nullopt;
    }
    std::vector<uint8_t> head(8);
    uint64_t length = 0;
    if (size >= 8 && in.read(reinterpret_cast<char*>(head.data()), 8)) {
        for (int i = 7; i >= 0; --i) length = length << 8 | head[static_cast<size_t>(i)];
        // The length is tested before it sets the buffer's size, so a damaged file cannot ask for
        // a huge allocation. When a test or the read fails, head keeps 8 bytes and parse_header
        // supplies the message.
        if (length <= MAX_HEADER_BYTES && length <= size - 8) {
            head.resize(8 + length);
            if (!in.read(reinterpret_cast<char*>(head.data() + 8),
                         static_cast<std::streamsize>(length)))
                head.resize(8);
        }
    }
    std::string why;
    auto index = parse_header(head, size, &why);
    if (!index) {
        *error = file.string() + ": not a tensor file: " + why;
        return std::nullopt;
    }
    TensorFile out;
    out.path_ = file;
    out.index_ = std::move(*index);
    return out;
}

// The caller states the shape it expects, and a difference is an error, so the result has exactly
// as many values as that shape. Only the three float types up to 32 bits are read.
std::optional<std::vector<float>> TensorFile::read(const std::string& name,
                                                   const std::vector<uint64_t>& shape,
                                                   std::string* error) const {
    const auto it = index_.tensors.find(name);
    if (it == index_.tensors.end()) {
        *error = path_.string() + " has no tensor " + name;
        return std::nullopt;
    }
    const TensorInfo& info = it->second;
    if (info.shape != shape) {
        *error = path_.string() + ": " + name + " has the shape " + shape_text(info.shape) +
                 ", not " + shape_text(shape);
        return std::nullopt;
    }
    if (info.dtype != DType::f32 && info.dtype != DType::f16 && info.dtype != DType::bf16) {
        *error = path_.string() + ": " + name + " is not of floats";
        return std::nullopt;
    }
    const uint64_t n = info.elements();
    // Cannot overflow and equals end - begin, as parse_header has checked both.
    const uint64_t bytes = n * type_bytes(info.dtype);
    std::vector<float> out;
    std::vector<uint16_t> half;
    // Each call opens the file anew, so no read position is shared between calls.
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(info.begin));
    try {
        out.resize(n);
        char* target = reinterpret_cast<char*>(out.data());
        // F32 data goes straight into the result. The 16-bit types need a buffer of their own
        // first and are widened below. The bytes are used as they lie in the file, so the machine
        // must be little-endian.
        if (info.dtype != DType::f32) {
            half.resize(n);
            target = reinterpret_cast<char*>(half.data());
        }
        if (!in || !in.read(target, static_cast<std::streamsize>(bytes))) {
            *error = path_.string() + ": " + name + " cannot be read";
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        *error = path_.string() + ": " + name + " does not fit in memory";
        return std::nullopt;
    }
    if (info.dtype == DType::f16) {
        for (uint64_t i = 0; i < n; ++i) out[i] = half_to_float(half[i]);
    } else if (info.dtype == DType::bf16) {
        for (uint64_t i = 0; i < n; ++i) {
            // A BF16 value is the upper half of a 32-bit float, so shifting it up is the whole
            // conversion: 0x3f80 becomes 0x3f800000, which is 1.0.
            const uint32_t bits = static_cast<uint32_t>(half[i]) << 16;
            std::memcpy(&out[i], &bits, 4);
        }
    }
    return out;
}

}  // namespace talvo::local::whisper
