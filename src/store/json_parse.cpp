// Parsing a file's JSON in time linear in its size. The order-keeping object of the JSON
// library finds a key by searching all earlier members, so building an object of n members
// through it costs n²/2 key comparisons: 100 000 corrections took seconds. The parse here
// builds the same values from a one-pass reader of its own and, for every object beyond a few
// members, keeps a hash index of its keys beside the ordered members.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "store/json_file.h"
#include "store/json_reader.h"

namespace talvo {

namespace {

// An object's members, in the library's own list. Its member type has a const key, so the
// list's own growth would copy every value; it is grown here by moving them instead.
using Members = Json::object_t::Container;

void make_room(Members& members) {
    if (members.size() < members.capacity()) return;
    Members bigger;
    bigger.reserve(std::max<size_t>(8, 2 * members.capacity()));
    for (auto& member : members) bigger.emplace_back(std::move(member));
    members.swap(bigger);
}

// Below this many members a linear search is cheaper than the index.
constexpr size_t INDEX_FROM = 8;

// The positions of an object's members by key: open addressing over a flat table, each slot
// the key's 32-bit hash and the position plus one (0: empty), so that a probe touches a
// member's key only when the hashes match.
class KeyIndex {
  public:
    static constexpr size_t NONE = static_cast<size_t>(-1);

    // The position of the member before `at` whose key equals `members[at]`'s; NONE, after
    // taking `at` into the index, when there is none.
    size_t find_or_add(const Members& members, size_t at) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::uint32_t hash = key_hash(members[at].first);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = (std::uint64_t{hash} << 32) | (at + 1);
                ++count_;
                return NONE;
            }
            const size_t pos = static_cast<std::uint32_t>(slot) - 1;
            if (static_cast<std::uint32_t>(slot >> 32) == hash &&
                members[pos].first == members[at].first)
                return pos;
        }
    }

  private:
    static std::uint32_t key_hash(std::string_view key) {
        const size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    void grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
        const size_t mask = slots_.size() - 1;
        for (std::uint64_t slot : old) {
            if (slot == 0) continue;
            size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    size_t count_ = 0;
};

struct Frame {
    Json value;       // the object or array being read
    std::string key;  // an object's key whose value comes next
    KeyIndex index;
};

class Builder {
  public:
    explicit Builder(int max_depth) : max_depth_(max_depth) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return add(Json(v)); }
    bool string(std::string& v) { return add(Json(std::move(v))); }
    bool start_object(size_t) { return open(true); }
    bool start_array(size_t) { return open(false); }
    bool key(std::string& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    Json take() { return std::move(root_); }

  private:
    bool open(bool object) {
        if (static_cast<int>(stack_.size()) >= max_depth_) return false;
        stack_.emplace_back().value = object ? Json::object() : Json::array();
        return true;
    }

    bool close() {
        Json value = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(value));
    }

    bool add(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.is_object())
            add_member(f, std::move(value));
        else
            f.value.get_ref<Json::array_t&>().push_back(std::move(value));
        return true;
    }

    // A repeated key takes the later value and keeps its first place.
    static void add_member(Frame& f, Json value) {
        // The list lives on the heap, in one place for the object's whole life, so the index
        // may point at it.
        Members& members = f.value.get_ref<Json::object_t&>();
        if (members.size() < INDEX_FROM) {
            for (auto& member : members) {
                if (member.first == f.key) {
                    member.second = std::move(value);
                    return;
                }
            }
            make_room(members);
            members.emplace_back(std::move(f.key), std::move(value));
            if (members.size() == INDEX_FROM)
                for (size_t i = 0; i < members.size(); ++i) f.index.find_or_add(members, i);
            return;
        }
        // The member goes in first, so that the index compares it by its key in place.
        make_room(members);
        members.emplace_back(std::move(f.key), std::move(value));
        const size_t earlier = f.index.find_or_add(members, members.size() - 1);
        if (earlier != KeyIndex::NONE) {
            members[earlier].second = std::move(members.back().second);
            members.pop_back();
        }
    }

    int max_depth_;
    std::deque<Frame> stack_;
    Json root_;
};

}  // namespace

std::optional<Json> parse_json(const std::string& bytes, JsonKind kind) {
    try {
        Builder builder(MAX_JSON_DEPTH);
        if (!json_reader::read(bytes, builder)) return std::nullopt;
        Json value = builder.take();
        const bool matches = kind == JsonKind::Any ||
                             (kind == JsonKind::Object && value.is_object()) ||
                             (kind == JsonKind::Array && value.is_array());
        if (!matches) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace talvo
