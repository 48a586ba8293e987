// The show run from the wall clock, so that every player whose clock NTP keeps shows the same
// frame at the same moment: frame F at wall time t is the one due t - epoch after the epoch at 60
// steps a second. A show that repeats (its drawn cycle, the whole rotation included) is started
// where its cycle stands at F, so joining a show running since the epoch costs one cycle at most.
#pragma once

#include <cstdint>

#include "engine/build.hpp"
#include "player/cycle.hpp"

namespace app {

// 2026-01-01 00:00:00 UTC, in ms: the epoch every player takes unless told another.
inline constexpr std::int64_t default_epoch_ms = 1767225600000;

class sync_clock {
public:
    // Finds the show's cycle from build scene `scene` (throws std::runtime_error when it has
    // none of at most `max_length` frames).
    sync_clock(const engine::build& b, int scene, std::int64_t epoch_ms, std::int64_t max_length = 2'000'000);

    std::int64_t epoch_ms() const noexcept { return epoch_ms_; }
    std::int64_t frame_at(std::int64_t wall_ms) const noexcept;  // the frame due at that time (0 before the epoch)
    // The frame of a show run from its start that looks as frame `frame` of the clock's show.
    std::int64_t same_as(std::int64_t frame) const noexcept;
    std::int64_t now_ms() const noexcept;  // the wall clock

private:
    std::int64_t epoch_ms_;
    show_cycle cycle_;
};

}  // namespace app
