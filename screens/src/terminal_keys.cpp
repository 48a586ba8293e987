// What the person at the terminal typed: keys, arrows and SGR mouse reports, read from the bytes
// the terminal sent, a sequence cut short by a read left for the next one.
#include <cstddef>
#include <optional>
#include <string_view>

#include "screens/terminal.hpp"

namespace platform {
namespace {

// An SGR mouse report's parameters ("<button;column;row", 1-based): the cell's canvas pixel when
// it is a plain left press (any modifiers), else nothing.
std::optional<render::point> left_press_at(std::string_view params) {
    if (params.empty() || params[0] != '<') return std::nullopt;
    int v[3] = {0, 0, 0};
    int k = 0;
    for (char p : params.substr(1)) {
        if (p == ';') {
            if (++k > 2) break;
        } else if (p >= '0' && p <= '9') {
            v[k] = v[k] * 10 + (p - '0');
            if (v[k] > 100000) v[k] = 100000;
        }
    }
    const bool plain_press = (v[0] & ~(4 | 8 | 16)) == 0;
    if (k == 2 && plain_press && v[1] >= 1 && v[2] >= 1) return render::point{v[1] - 1, (v[2] - 1) * 2};
    return std::nullopt;
}

// One escape sequence at the start of `s` (which begins with Esc) read into `in`: its length, or
// 0 when it is cut short (the rest is still to come).
std::size_t read_escape(std::string_view s, terminal_input& in) {
    if (s.size() < 2) {  // a lone Esc key
        in.quit = true;
        return 1;
    }
    if (s[1] == 'O') {  // SS3: arrows in application cursor mode
        if (s.size() < 3) return 0;
        if (s[2] == 'C') in.step = true;
        return 3;
    }
    if (s[1] != '[') return 2;  // Alt+key: ignored
    std::size_t j = 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    if (j >= s.size()) return 0;
    const std::string_view params = s.substr(2, j - 2);
    const char final = s[j];
    if (final == 'C' && (params.empty() || params == "1")) in.step = true;
    if (final == 'M')
        if (const std::optional<render::point> at = left_press_at(params)) in.clicks.push_back(*at);
    return j + 1;
}

}  // namespace

std::size_t read_terminal_keys(std::string_view s, terminal_input& in) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char ch = s[i];
        if (ch == '\x1b') {
            const std::size_t n = read_escape(s.substr(i), in);
            if (n == 0) break;
            i += n;
            continue;
        }
        if (ch == 'q' || ch == 'Q' || ch == '\x03') in.quit = true;
        if (ch == ' ') in.toggle_pause = !in.toggle_pause;
        ++i;
    }
    return i;
}

}  // namespace platform
