// The frame due at a wall-clock time, and where a freshly started show stands at it.
#include "player/sync_clock.hpp"

#include <chrono>

namespace app {

sync_clock::sync_clock(const engine::build& b, int scene, std::int64_t epoch_ms, std::int64_t max_length)
    : epoch_ms_(epoch_ms), cycle_(find_cycle(b, scene, click_schedule(), max_length)) {}

std::int64_t sync_clock::frame_at(std::int64_t wall_ms) const noexcept {
    return wall_ms <= epoch_ms_ ? 0 : (wall_ms - epoch_ms_) * 60 / 1000;
}

std::int64_t sync_clock::same_as(std::int64_t frame) const noexcept {
    if (frame < cycle_.first_frame + cycle_.length) return frame;
    return cycle_.first_frame + (frame - cycle_.first_frame) % cycle_.length;
}

std::int64_t sync_clock::now_ms() const noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace app
