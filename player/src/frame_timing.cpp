// Frame timing for exports. Steps per frame is 60 * speed / fps in lowest terms, a/b; frame k
// shows the state after floor(k a / b) steps. n cycles of L steps are n L b / a frames, a whole
// number exactly when a divides n L b: the least such n is a / gcd(a, L b), which makes
// L b / gcd(a, L b) frames.
#include "player/frame_timing.hpp"

#include <cctype>
#include <numeric>

namespace app {
namespace {

ratio reduced(std::int64_t num, std::int64_t den) {
    const std::int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

}  // namespace

std::optional<ratio> parse_speed(std::string_view text, std::string& error) {
    const auto fail = [&](const char* why) {
        error = "\"" + std::string(text) + "\": " + why;
        return std::nullopt;
    };
    std::int64_t whole = 0, frac = 0, scale = 1;
    std::size_t i = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > 1000) return fail("give a speed from 0.01 to 100, e.g. 0.5 for half speed");
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
            if (scale == 1000000) return fail("give at most 6 decimals");
            frac = frac * 10 + (text[i] - '0');
            scale *= 10;
        }
    }
    if (!digits || i != text.size()) return fail("give a speed as a number, e.g. 0.5 for half speed or 2 for double");
    const std::int64_t num = whole * scale + frac;
    if (num * 100 < scale || num > 100 * scale) return fail("give a speed from 0.01 to 100, e.g. 0.5 for half speed");
    return reduced(num, scale);
}

frame_timing::frame_timing(int fps, ratio speed)
    : step_(reduced(show_steps_per_second * speed.num, static_cast<std::int64_t>(fps) * speed.den)) {}

std::int64_t frame_timing::step_of(std::int64_t frame) const noexcept { return frame * step_.num / step_.den; }

std::int64_t frame_timing::frames_for(std::int64_t steps) const noexcept {
    // The frames k with k a / b < steps: k < steps b / a, rounded up.
    return (steps * step_.den + step_.num - 1) / step_.num;
}

frame_timing::loop frame_timing::loop_of(std::int64_t length) const noexcept {
    // With g = gcd(a, L b): a / g cycles, which are (a / g) L b / a = L b / g frames.
    const std::int64_t g = std::gcd(step_.num, length * step_.den);
    return {step_.num / g, length * step_.den / g};
}

}  // namespace app
