// Command-line clicks: parsing OBJECT@FRAME and handing them out frame by frame.
#include "player/clicks.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace app {

// Splits at the last @, so an object's name may itself hold one: "a@b@12" is object a@b in frame
// 12. A text with no @, or with nothing before it, is refused.
click_parse parse_click(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0)
        return {std::nullopt, "click \"" + std::string(text) + "\" is not OBJECT@FRAME"};
    const std::string_view digits = text.substr(at + 1);
    const std::string range = "a frame from 1 to " + std::to_string(most_frames);
    std::int64_t frame = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
    // "12x" fails here because parsing stops short of the end. A number too big for 64 bits passes
    // on, to be told as out of range below.
    if (digits.empty() || (ec != std::errc{} && ec != std::errc::result_out_of_range) ||
        end != digits.data() + digits.size())
        return {std::nullopt, "click \"" + std::string(text) + "\": expected a whole frame number after @, got \"" +
                                  std::string(digits) + "\""};
    if (ec == std::errc::result_out_of_range || frame < 1 || frame > most_frames)
        return {std::nullopt,
                "click \"" + std::string(text) + "\": expected " + range + " after @, got " + std::string(digits)};
    return {scheduled_click{std::string(text.substr(0, at)), frame}, {}};
}

click_schedule::click_schedule(std::vector<scheduled_click> clicks) : clicks_(std::move(clicks)) {}

// Each text must already have passed parse_click: the result is dereferenced without looking at
// its error.
click_schedule::click_schedule(const std::vector<std::string>& checked_texts) {
    for (const auto& text : checked_texts) clicks_.push_back(*parse_click(text).click);
}

// Gives 0 for an empty schedule, so find_cycle then starts comparing at frame 1.
std::int64_t click_schedule::last_frame() const noexcept {
    std::int64_t last = 0;
    for (const auto& c : clicks_) last = std::max(last, c.frame);
    return last;
}

}  // namespace app
