// Colours and palettes of scene files, checked where they are read so that a message names the
// file, the JSON path and the value.
#include "palette_reader.hpp"

#include <cstdint>

namespace engine::detail {
namespace {

// Takes either letter case and returns 0 to 15, or -1 for any other character, which read_colour
// uses as its signal to stop.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Looks at the shape only. [300, 0, 0] still counts as a colour, so read_colour can report the 300
// at its own index.
bool is_colour_triple(const json::document& v) {
    if (!v.is_array() || v.size() != 3) return false;
    for (const auto& x : v)
        if (!x.is_number()) return false;
    return true;
}

}  // namespace

palette_colour read_colour(const json::reader& in, const json::document& v, const std::string& path) {
    if (v.is_string()) {
        const std::string& t = v.get_ref<const std::string&>();
        int d[6] = {};
        bool ok = t.size() == 7 && t[0] == '#';
        // The test of ok comes before each step, so a string of the wrong length is never indexed
        // and the first bad digit ends the loop.
        for (std::size_t i = 0; ok && i < 6; ++i) ok = (d[i] = hex_digit(t[i + 1])) >= 0;
        if (!ok) in.expected(path, "a colour \"#rrggbb\" or [r, g, b]", v);
        // Two digits make one channel: "#ff8000" gives 15, 15, 8, 0, 0, 0 and so 255, 128, 0.
        return {std::uint8_t(d[0] * 16 + d[1]), std::uint8_t(d[2] * 16 + d[3]), std::uint8_t(d[4] * 16 + d[5])};
    }
    if (!is_colour_triple(v)) in.expected(path, "a colour \"#rrggbb\" or [r, g, b]", v);
    std::uint8_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string at = json::index_path(path, i);
        const std::int32_t x = in.int32(v[i], at);
        if (x < 0 || x > 255) in.fail(at, "expected a whole number from 0 to 255, got " + std::to_string(x));
        c[i] = static_cast<std::uint8_t>(x);
    }
    return {c[0], c[1], c[2]};
}

std::vector<palette_colour> read_palette(const json::reader& in, const json::document& v, const std::string& path) {
    // The triple is tested before the list, so [255, 0, 0] is a palette of one colour and not a
    // list of three entries.
    if (v.is_string() || is_colour_triple(v)) return {read_colour(in, v, path)};
    const auto& list = in.items(v, path);
    if (list.empty()) in.fail(path, "expected a colour or a list of colours, got []");
    std::vector<palette_colour> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back(read_colour(in, list[i], json::index_path(path, i)));
    return out;
}

}  // namespace engine::detail
