// How a file's frames map onto the show's steps: the show runs 60 steps a second (times --speed),
// the file shows --fps frames a second, and frame k shows the show as it stands k/fps seconds in.
// Exact rational arithmetic, so a seamless loop can be found for any rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pace.hpp"

namespace app {

constexpr int show_steps_per_second = engine::steps_per_second;

// A positive fraction in lowest terms.
struct ratio {
    std::int64_t num = 1;
    std::int64_t den = 1;
};

// Reads a --speed text: a positive decimal such as 1, 0.5 or 1.25 (at most 6 decimals), from
// 0.01 to 100. On error, nullopt and `error` says what is wrong.
std::optional<ratio> parse_speed(std::string_view text, std::string& error);

class frame_timing {
public:
    frame_timing(int fps, ratio speed);

    ratio steps_per_frame() const noexcept { return step_; }
    std::int64_t step_of(std::int64_t frame) const noexcept;     // whole steps before frame k
    std::int64_t frames_for(std::int64_t steps) const noexcept;  // frames shown over that many steps

    // The shortest seamless loop of a show that repeats every `length` steps: a whole number of
    // cycles that is also a whole number of frames.
    struct loop {
        std::int64_t cycles;
        std::int64_t frames;
    };
    loop loop_of(std::int64_t length) const noexcept;

private:
    ratio step_;
};

}  // namespace app
