// Strict JSON input files: the tree built from the parser's events (refusing duplicate keys, deep
// nesting and numbers a 32-bit float cannot hold, with the JSON path where that happened) and the
// typed reader whose every failure names the file, the JSON path and the value.
#include "files/json_reader.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "files/float_text.hpp"
#include "files/quote.hpp"
#include "files/read_file.hpp"

namespace engine::json {
namespace fs = std::filesystem;

namespace {

bool is_identifier(std::string_view k) {
    if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string located(const std::string& file, const std::string& path, const std::string& what) {
    return path.empty() ? file + ": " + what : file + ": " + path + ": " + what;
}

// Builds the tree from nlohmann's SAX events, which lets it refuse duplicate keys and deep
// nesting as they are met, with the JSON path where that happened. The parser itself keeps an
// explicit stack, so nothing here recurses.
class tree_builder {
public:
    using number_integer_t = document::number_integer_t;
    using number_unsigned_t = document::number_unsigned_t;
    using number_float_t = document::number_float_t;
    using string_t = document::string_t;
    using binary_t = document::binary_t;

    explicit tree_builder(document& root) : root_(root) {}

    bool null() { return put(document(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(document(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(document(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(document(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t& raw) {
        float_texts_.push_back(raw);
        return put(document(v)) != nullptr;
    }
    bool string(string_t& v) { return put(document(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return refuse(path(true), "binary value"); }  // not in JSON text
    bool start_object(std::size_t) { return open(document::value_t::object); }
    bool start_array(std::size_t) { return open(document::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        frame& f = frames_.back();
        if (is_duplicate(f, k)) return refuse(path(false), "duplicate key " + in_quotes(k));
        f.key = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) {
        if (ex.id == 406)  // a number beyond the range of a 32-bit float
            return refuse(path(true), "number out of range " + in_quotes(last_token));
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string m = ex.what();
        if (const auto at = m.find("parse error at "); at != std::string::npos) m.erase(0, at + 15);
        if (const auto colon = m.find(": "); colon != std::string::npos && m.compare(0, 5, "line ") == 0)
            m.insert(colon + 2, "invalid JSON: ");
        else
            m = "invalid JSON: " + m;
        message_ = escaped(m, 300);
        return false;
    }

    const std::string& message() const noexcept { return message_; }           // after a refusal
    std::vector<std::string>& float_texts() noexcept { return float_texts_; }  // in file order

private:
    struct frame {
        document* container;
        bool is_object;
        std::string key;                                        // of the member being read
        std::unique_ptr<std::unordered_set<std::string>> keys;  // of a large object, seen so far
    };

    // Small objects (all that scenes write) are searched directly; large ones get a hash set, so
    // a hostile file with huge objects costs linear time, not quadratic.
    static bool is_duplicate(frame& f, const std::string& k) {
        const auto& members = static_cast<const member_list&>(f.container->get_ref<const document::object_t&>());
        constexpr std::size_t small = 16;
        if (!f.keys) {
            for (const auto& m : members)
                if (m.first == k) return true;
            if (members.size() < small) return false;
            f.keys = std::make_unique<std::unordered_set<std::string>>();
            for (const auto& m : members) f.keys->insert(m.first);
        }
        return !f.keys->insert(k).second;
    }

    // The path of the container being read, or with `next` of the value about to be added.
    std::string path(bool next) const {
        std::string p;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const frame& f = frames_[i];
            const bool last = i + 1 == frames_.size();
            if (last && !next) break;
            if (f.is_object) {
                p = member_path(p, f.key);
            } else {
                const std::size_t n = f.container->size();
                p = index_path(p, last ? n : n - 1);
            }
        }
        return p;
    }

    bool refuse(const std::string& where, const std::string& what) {
        message_ = where.empty() ? what : where + ": " + what;
        return false;
    }

    document* put(document&& v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        frame& f = frames_.back();
        if (!f.is_object) {
            auto& items = f.container->get_ref<document::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appended directly: the keys were checked already, and ordered_map's own insertion
        // would search every earlier key again.
        auto& members = static_cast<member_list&>(f.container->get_ref<document::object_t&>());
        members.emplace_back(f.key, std::move(v));
        return &members.back().second;
    }

    bool open(document::value_t t) {
        if (frames_.size() >= max_depth)
            return refuse(path(true), "nested deeper than " + std::to_string(max_depth) + " levels");
        document* c = put(document(t));
        frames_.push_back({c, t == document::value_t::object, {}, nullptr});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    document& root_;
    std::vector<frame> frames_;
    std::string message_;
    std::vector<std::string> float_texts_;
};

// Non-integer numbers as the last parsed file wrote them, where that differs from how shown()
// would spell the float read (`1.0`, `99999999999999999999999`, `1e400`), so messages quote the
// file. Kept per thread for the document parsed last, which is the one being read.
thread_local std::unordered_map<const document*, std::string> written_numbers;

// Pairs each float of the finished tree with its text, in file order (objects keep it).
void note_written_numbers(const document& root, std::vector<std::string>& texts) {
    written_numbers.clear();
    std::size_t next = 0;
    std::vector<const document*> todo{&root};
    while (!todo.empty()) {
        const document* v = todo.back();
        todo.pop_back();
        if (v->is_number_float()) {
            if (next < texts.size() && texts[next] != float_text(v->get<float>()))
                written_numbers.emplace(v, std::move(texts[next]));
            ++next;
        } else if (v->is_object()) {
            const auto& members = v->get_ref<const document::object_t&>();
            for (auto it = members.rbegin(); it != members.rend(); ++it) todo.push_back(&it->second);
        } else if (v->is_array()) {
            const auto& items = v->get_ref<const document::array_t&>();
            for (auto it = items.rbegin(); it != items.rend(); ++it) todo.push_back(&*it);
        }
    }
}

}  // namespace

// JSON paths as messages show them: objects[12].sprite_renderer.sprite, odd keys as ["k y"].
std::string member_path(const std::string& parent, std::string_view key) {
    if (!is_identifier(key)) return parent + '[' + in_quotes(key) + ']';
    return parent.empty() ? std::string(key) : parent + '.' + std::string(key);
}

std::string index_path(const std::string& parent, std::size_t i) { return parent + '[' + std::to_string(i) + ']'; }

std::string shortest(float f) { return float_text(f); }

// A value as an error message shows it: scalars written out, containers named.
std::string shown(const document& v) {
    switch (v.type()) {
        case document::value_t::null:
            return "null";
        case document::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case document::value_t::string:
            return in_quotes(v.get_ref<const std::string&>());
        case document::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case document::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case document::value_t::number_float: {
            const auto it = written_numbers.find(&v);
            return it != written_numbers.end() ? escaped(it->second, 60) : shortest(v.get<float>());
        }
        case document::value_t::array:
            return v.empty() ? "an empty array"
                             : "an array of " + std::to_string(v.size()) + (v.size() == 1 ? " value" : " values");
        case document::value_t::object:
            return "an object";
        default:
            return "a value JSON does not have";
    }
}

document parse(std::string_view text, const std::string& file) {
    document root;
    tree_builder builder(root);
    if (!document::sax_parse(text.data(), text.data() + text.size(), &builder))
        throw load_error(file + ": " + builder.message());
    note_written_numbers(root, builder.float_texts());
    return root;
}

// Reads the build file, which the user names directly: its path is not held to any folder.
std::string read_file(const fs::path& file, const std::string& shown_name) {
    detail::file_bytes f = detail::read_file(file, max_file_bytes);
    if (!f.problem.empty()) throw load_error(shown_name + ": " + f.message());
    return std::move(f.bytes);
}

std::string quoted(std::string_view s) { return in_quotes(s); }

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out.empty() ? std::string("none") : out;
}

void reader::fail(const std::string& path, const std::string& what) const {
    throw load_error(located(file_, path, what));
}
void reader::expected(const std::string& path, const char* what, const document& got) const {
    fail(path, std::string("expected ") + what + ", got " + shown(got));
}
void reader::unknown_key(const std::string& path, std::string_view key, const char* known) const {
    fail(path, "unknown key " + in_quotes(key) + " (known keys: " + known + ")");
}
void reader::missing_key(const std::string& path, const char* key) const {
    fail(path, std::string("missing key \"") + key + "\"");
}

const member_list& reader::members(const document& v, const std::string& path) const {
    if (!v.is_object()) expected(path, "an object", v);
    return v.get_ref<const document::object_t&>();
}
const document::array_t& reader::items(const document& v, const std::string& path) const {
    if (!v.is_array()) expected(path, "an array", v);
    return v.get_ref<const document::array_t&>();
}
const std::string& reader::text(const document& v, const std::string& path) const {
    if (!v.is_string()) expected(path, "a string", v);
    return v.get_ref<const std::string&>();
}
bool reader::boolean(const document& v, const std::string& path) const {
    if (!v.is_boolean()) expected(path, "true or false", v);
    return v.get<bool>();
}
// Integers convert to float with one rounding; floats were read by strtof already.
float reader::number(const document& v, const std::string& path) const {
    float f = 0.0f;
    switch (v.type()) {
        case document::value_t::number_float:
            f = v.get<float>();
            break;
        case document::value_t::number_integer:
            f = static_cast<float>(v.get<std::int64_t>());
            break;
        case document::value_t::number_unsigned:
            f = static_cast<float>(v.get<std::uint64_t>());
            break;
        default:
            expected(path, "a number", v);
    }
    if (!std::isfinite(f)) fail(path, "number out of range " + shown(v));
    return f;
}
std::int32_t reader::int32(const document& v, const std::string& path) const {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (v.type() == document::value_t::number_unsigned) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) fail(path, "integer out of range " + shown(v));
        return static_cast<std::int32_t>(u);
    }
    if (v.type() == document::value_t::number_integer) {
        const auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) fail(path, "integer out of range " + shown(v));
        return static_cast<std::int32_t>(i);
    }
    expected(path, "an integer", v);
}
// An array of `min`..`max` numbers into `out`; returns how many there were.
std::size_t reader::numbers(const document& v, const std::string& path, float* out, std::size_t min, std::size_t max,
                            const char* what) const {
    if (!v.is_array() || v.size() < min || v.size() > max) expected(path, what, v);
    std::size_t n = 0;
    for (const document& x : v.get_ref<const document::array_t&>()) {
        out[n] = number(x, index_path(path, n));
        ++n;
    }
    return n;
}

}  // namespace engine::json
