// Parsing a file's JSON in time linear in its size. The order-keeping object of the JSON
// library finds a key by searching all earlier members, so building an object of n members
// through it costs n²/2 key comparisons: 100 000 corrections took seconds. The parse here
// builds the same values from the library's event-driven reader and, for every object beyond
// a few members, keeps a hash index of its keys beside the ordered members.
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/json_file.h"

namespace talvo {

namespace {

using Members = Json::object_t::Container;

// Below this many members a linear search is cheaper than the index.
constexpr size_t INDEX_FROM = 8;

// An index of member positions, hashed and compared by the members' keys.
struct KeyHash {
    const Members* members;
    size_t operator()(size_t i) const { return std::hash<std::string_view>{}((*members)[i].first); }
};
struct KeyEqual {
    const Members* members;
    bool operator()(size_t a, size_t b) const { return (*members)[a].first == (*members)[b].first; }
};
using KeyIndex = std::unordered_set<size_t, KeyHash, KeyEqual>;

KeyIndex empty_index() {
    return KeyIndex(0, KeyHash{nullptr}, KeyEqual{nullptr});
}

struct Frame {
    Json value;       // an object or an array being filled
    std::string key;  // an object's key whose value comes next
    KeyIndex index = empty_index();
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
    bool binary(Json::binary_t&) { return false; }  // not in JSON text
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool key(std::string& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Json take() { return std::move(root_); }

  private:
    bool open(Json container) {
        if (static_cast<int>(stack_.size()) >= max_depth_) return false;
        stack_.push_back(Frame{std::move(container), {}, empty_index()});
        return true;
    }

    bool close() {
        Json done = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(done));
    }

    bool add(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.is_array())
            f.value.get_ref<Json::array_t&>().push_back(std::move(value));
        else
            add_member(f, std::move(value));
        return true;
    }

    // A repeated key takes the later value and keeps its first place.
    static void add_member(Frame& f, Json value) {
        Members& members = f.value.get_ref<Json::object_t&>();
        if (members.size() < INDEX_FROM) {
            for (auto& member : members) {
                if (member.first == f.key) {
                    member.second = std::move(value);
                    return;
                }
            }
            members.emplace_back(std::move(f.key), std::move(value));
            if (members.size() == INDEX_FROM) {
                // The object's members live on the heap and keep their place while the
                // frame moves, so the index may point at them.
                f.index = KeyIndex(4 * INDEX_FROM, KeyHash{&members}, KeyEqual{&members});
                for (size_t i = 0; i < members.size(); ++i) f.index.insert(i);
            }
            return;
        }
        // The member goes in first, so that the index compares it by its key in place.
        members.emplace_back(std::move(f.key), std::move(value));
        const auto [it, inserted] = f.index.insert(members.size() - 1);
        if (!inserted) {
            members[*it].second = std::move(members.back().second);
            members.pop_back();
        }
    }

    int max_depth_;
    std::vector<Frame> stack_;
    Json root_;
};

}  // namespace

std::optional<Json> parse_json(const std::string& bytes, JsonKind kind) {
    try {
        Builder builder(MAX_JSON_DEPTH);
        if (!Json::sax_parse(bytes, &builder)) return std::nullopt;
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
