// `--click OBJECT@FRAME`: a click on the button of an object, dispatched in that frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The longest run a headless command makes (--frames), and so the latest frame a click may name.
inline constexpr std::int64_t most_frames = 100'000'000;

struct scheduled_click {
    std::string object;  // the object whose button is clicked
    std::int64_t frame;  // 1 to most_frames
};

// Parses OBJECT@FRAME; the object name may itself hold '@' (the last one splits). Returns an
// error message instead when the text is malformed or the frame is not from 1 to most_frames.
struct click_parse {
    std::optional<scheduled_click> click;
    std::string error;
};
click_parse parse_click(std::string_view text);

// The clicks of one frame, in command-line order, taken out of a list kept in that order.
class click_schedule {
public:
    click_schedule() = default;  // no clicks
    explicit click_schedule(std::vector<scheduled_click> clicks);
    // From OBJECT@FRAME texts the command line has already checked with parse_click.
    explicit click_schedule(const std::vector<std::string>& checked_texts);
    template <class F>
    void for_frame(std::int64_t frame, F&& f) const {  // calls f(object) for each click of frame
        for (const auto& c : clicks_)
            if (c.frame == frame) f(c.object);
    }
    std::int64_t last_frame() const noexcept;                                        // 0 when there are none
    const std::vector<scheduled_click>& clicks() const noexcept { return clicks_; }  // in order

private:
    std::vector<scheduled_click> clicks_;
};

}  // namespace app
