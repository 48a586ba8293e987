// The pace of an interactive show: frame deadlines on the steady clock, so the show runs at its
// frame rate whatever the display's refresh rate, and never drifts.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace app {

class frame_clock {
public:
    using clock = std::chrono::steady_clock;

    explicit frame_clock(int fps) : fps_(fps < 1 ? 1 : fps), start_(clock::now()) {}

    // Sleeps until the next frame is due. Deadline n is n/fps seconds after the start, computed
    // afresh each time so rounding never adds up; a show that has fallen more than a frame
    // behind (a stall, a pause) starts afresh from now instead of rushing frames out.
    void wait() {
        ++n_;
        const auto now = clock::now();
        const auto due = deadline(n_);
        if (now > deadline(n_ + 1)) {
            restart();
            return;
        }
        std::this_thread::sleep_until(due);
    }

    // The frames that fell due since the last one was counted (by wait() or by this), counted off
    // now: what a show that was not drawn for a while steps to be where it should be.
    std::int64_t frames_due() {
        const std::int64_t now_n = (clock::now() - start_) / std::chrono::nanoseconds(1) * fps_ / 1'000'000'000;
        const std::int64_t due = now_n > n_ ? now_n - n_ : 0;
        n_ += due;
        return due;
    }

    void restart() {  // after a pause or stall
        start_ = clock::now();
        n_ = 0;
    }

private:
    clock::time_point deadline(std::int64_t n) const {
        return start_ + std::chrono::nanoseconds(n * 1'000'000'000 / fps_);
    }

    std::int64_t fps_;
    clock::time_point start_;
    std::int64_t n_ = 0;
};

}  // namespace app
