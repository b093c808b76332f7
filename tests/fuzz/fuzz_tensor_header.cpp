// Any bytes as a model's tensor file: the header is accepted only when every tensor it names
// lies within the file's data after the header, holds exactly the bytes its type and shape
// need, and shares none with another; a refusal says why and gives no index.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "safetensors.h"

namespace {

using talvo::fuzz::require;
using namespace talvo::local::whisper;

uint64_t type_size(DType t) {
    switch (t) {
        case DType::f64:
        case DType::i64:
            return 8;
        case DType::f32:
        case DType::i32:
            return 4;
        case DType::f16:
        case DType::bf16:
        case DType::i16:
            return 2;
        default:
            return 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto index = parse_header({data, size}, size, &error);
    if (!index) {
        require(!error.empty(), "a refused header says why");
        return 0;
    }
    require(size >= 8, "an accepted file holds its length");
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | data[i];
    require(length <= size - 8, "an accepted header lies within the file");
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& [name, t] : index->tensors) {
        require(t.begin >= 8 + length, "a tensor starts after the header");
        require(t.begin <= t.end && t.end <= size, "a tensor ends within the file");
        require(t.elements() * type_size(t.dtype) == t.end - t.begin,
                "a tensor's bytes fit its shape");
        if (t.begin != t.end) ranges.emplace_back(t.begin, t.end);
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        require(ranges[i].first >= ranges[i - 1].second, "tensors share no bytes");
    return 0;
}
