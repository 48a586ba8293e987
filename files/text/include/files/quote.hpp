// How messages show what they quote: whatever bytes a value holds, the quoted text stays on one
// line, shows control characters (as \u00XX) and bytes that are not UTF-8 (as \xXX) as escapes,
// and is cut short when very long; and how they start (lower-case, also a system's reason).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine {
namespace detail {

// Length of the valid UTF-8 sequence that starts `s`, or 0 when its first byte starts none.
inline std::size_t utf8_sequence_length(std::string_view s) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef)
        n = 3;
    else if (c >= 0xf0 && c <= 0xf4)
        n = 4;
    else
        return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xc0) != 0x80) return 0;
    if (c == 0xe0 && b(1) < 0xa0) return 0;  // overlong
    if (c == 0xed && b(1) > 0x9f) return 0;  // surrogate
    if (c == 0xf0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xf4 && b(1) > 0x8f) return 0;  // beyond U+10FFFF
    return n;
}

}  // namespace detail

// `s` with control characters, quotes, backslashes and invalid UTF-8 escaped; at most about
// `limit` bytes of it are kept, and a cut is marked with "...".
inline std::string escaped(std::string_view s, std::size_t limit = 80) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = detail::utf8_sequence_length(s.substr(i))) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
        ++i;
    }
    return out;
}

// `"s"`, escaped as above: how every message shows a value taken from a file or a command line.
inline std::string in_quotes(std::string_view s, std::size_t limit = 80) { return '"' + escaped(s, limit) + '"'; }

// A path as the user wrote it, quoted and escaped as every value is, but never cut short: a
// message about a file names all of it.
inline std::string path_in_quotes(const std::filesystem::path& p) {
    return in_quotes(p.string(), std::string_view::npos);  // string(): UTF-8 on Windows too
}

// `s` with its first letter lower-cased, as messages start ("No such file" -> "no such file").
inline std::string lower_first(std::string s) {
    // A word whose second letter is a capital too is a name (`IDAT`, `CRC`, `I/O`): kept as it is,
    // PNG chunk names being case-sensitive.
    const bool name = s.size() > 1 && !(s[1] >= 'a' && s[1] <= 'z');
    if (!name && !s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// The system's reason for error number `err`, as a message shows it ("no space left on device").
inline std::string system_reason(int err) { return lower_first(std::strerror(err)); }

}  // namespace engine
