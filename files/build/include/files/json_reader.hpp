// Strict JSON input files, as every loader of the program reads them: the tree (duplicate keys,
// deep nesting and out-of-range numbers refused where they are met) and typed access whose every
// failure is a load_error naming the file, the JSON path and the offending value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/errors.hpp"

namespace engine::json {

// nlohmann's tree with numbers read by strtof straight from their text (no rounding through
// double) and objects kept in file order, which stored fields need.
using document =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;
using member_list = document::object_t::Container;

inline constexpr std::size_t max_file_bytes = std::size_t{16} << 20;  // largest JSON file read
inline constexpr std::size_t max_depth = 64;                          // deepest nesting accepted

document parse(std::string_view text, const std::string& file);                           // `file` names it in messages
std::string read_file(const std::filesystem::path& file, const std::string& shown_name);  // user-named file

std::string member_path(const std::string& parent, std::string_view key);  // a.b, or a["odd key"]
std::string index_path(const std::string& parent, std::size_t i);          // a[3]
std::string shown(const document& v);                                      // a value as messages show it
std::string shortest(float f);                                             // the shortest text that reads back as f
std::string quoted(std::string_view s);                                    // "s", escaped, on one line
std::string joined(const std::vector<std::string>& names);                 // "a, b, c", or "none"

// Typed access to a parsed file; every failure names the file, the JSON path and the value.
class reader {
public:
    explicit reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& path, const std::string& what) const;
    [[noreturn]] void expected(const std::string& path, const char* what, const document& got) const;
    [[noreturn]] void unknown_key(const std::string& path, std::string_view key, const char* known) const;
    [[noreturn]] void missing_key(const std::string& path, const char* key) const;

    const member_list& members(const document& v, const std::string& path) const;      // of an object
    const document::array_t& items(const document& v, const std::string& path) const;  // of an array
    const std::string& text(const document& v, const std::string& path) const;
    bool boolean(const document& v, const std::string& path) const;
    float number(const document& v, const std::string& path) const;  // finite, as a 32-bit float
    std::int32_t int32(const document& v, const std::string& path) const;
    // An array of `min`..`max` numbers into `out`; returns how many there were.
    std::size_t numbers(const document& v, const std::string& path, float* out, std::size_t min, std::size_t max,
                        const char* what) const;

    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
};

}  // namespace engine::json
