// Window IDs as X tools and screensaver daemons write them (screen.hpp).
#include <charconv>
#include <string_view>

#include "screens/screen.hpp"

namespace platform {

// Reads a window ID in decimal, or in hexadecimal after 0x, and writes id only on success, so a
// refused text leaves the caller's value alone.
bool parse_window_id(std::string_view text, unsigned long& id) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Ten digits fit 4294967295, the largest ID; the prefix is not counted.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > 0xffffffffULL) return false;
    id = static_cast<unsigned long>(v);
    return true;
}

}  // namespace platform
