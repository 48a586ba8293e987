// The show's side tries the lock and moves on; the remotes' side waits on a condition variable.
#include "control/channel.hpp"

#include <nlohmann/json.hpp>

namespace control {

// Passes commands to the show through a bounded queue and hands its latest state back as a copy,
// both under one mutex. submit numbers the commands, and the show's published state names the last
// one carried out, which wait_applied watches. publish also raises a version that wait_change
// watches, and stop ends both kinds of wait. to_json turns such a state into text, with epoch_ms
// present only under sync_clock.
std::string to_json(const show_state& s) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const output_state& o : s.outputs)
        outputs.push_back(
            {{"name", o.name},
             {"frames", o.frames},
             {"packets", o.packets},
             {"problems", {{"no_receiver", o.no_receiver}, {"buffer_full", o.buffer_full}, {"other", o.other}}}});
    nlohmann::json j = {{"scene", {{"index", s.scene}, {"name", s.scene_name}}},
                        {"frame", s.frame},
                        {"scene_frame", s.scene_frame},
                        {"paused", s.paused},
                        {"brightness", s.brightness},
                        {"speed", s.speed},
                        {"power", s.on ? "on" : "off"},
                        {"fps", s.fps},
                        {"sync_clock", s.sync_clock},
                        {"time_ms", s.time_ms},
                        {"outputs", outputs},
                        {"version", s.version}};
    if (s.sync_clock) j["epoch_ms"] = s.epoch_ms;
    return j.dump();
}

channel::channel(std::size_t max_queued) : max_queued_(max_queued) {
    // take swaps the two vectors, so both need the full capacity for submit's push_back never to
    // reallocate.
    queue_.reserve(max_queued);
    taken_.reserve(max_queued);
}

std::uint64_t channel::submit(const command& c) {
    std::lock_guard lock(mutex_);
    // Numbers start at 1, so 0 can only mean refused, and a refused command uses up no number.
    if (queue_.size() >= max_queued_ || stopping_) return 0;
    queue_.push_back({next_seq_, c});
    return next_seq_++;
}

show_state channel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool channel::wait_applied(std::uint64_t seq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // One publish may cover several commands: applied going from 3 to 6 releases the waiters for
    // 4, 5 and 6. The second test tells success from a wake-up by stop.
    return changed_.wait_for(lock, timeout, [&] { return state_.applied >= seq || stopping_; }) &&
           state_.applied >= seq;
}

bool channel::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, show_state& out) const {
    std::unique_lock lock(mutex_);
    // Stopping wins even when a newer version is there, and `out` is then left untouched.
    if (!changed_.wait_for(lock, timeout, [&] { return state_.version > seen || stopping_; }) || stopping_)
        return false;
    out = state_;
    return true;
}

void channel::stop() {
    {
        // Set under the lock, so a waiter cannot miss the flag between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool channel::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void channel::publish(const show_state& s) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    // A skipped publish loses no lasting change: the next one still compares against the last
    // state stored.
    if (!lock.owns_lock()) return;
    const bool changed = s.scene != state_.scene || s.scene_name != state_.scene_name || s.paused != state_.paused ||
                         s.brightness != state_.brightness || s.speed != state_.speed || s.on != state_.on ||
                         s.sync_clock != state_.sync_clock || s.epoch_ms != state_.epoch_ms || s.fps != state_.fps;
    const bool applied = s.applied != state_.applied;
    // The first publish always gives version 1, so a remote that has seen 0 gets a state even if
    // it equals the defaults. Later, brightness going from 100 to 80 lifts version 7 to 8, while a
    // new frame number alone leaves it at 8.
    const std::uint64_t version = state_.version + (changed || state_.version == 0 ? 1 : 0);
    // Member by member, so that the strings and the outputs keep their buffers.
    state_.scene = s.scene;
    state_.scene_name = s.scene_name;
    state_.frame = s.frame;
    state_.scene_frame = s.scene_frame;
    state_.paused = s.paused;
    state_.brightness = s.brightness;
    state_.speed = s.speed;
    state_.on = s.on;
    state_.fps = s.fps;
    state_.sync_clock = s.sync_clock;
    state_.epoch_ms = s.epoch_ms;
    state_.time_ms = s.time_ms;
    state_.outputs = s.outputs;
    state_.applied = s.applied;
    state_.version = version;
    lock.unlock();
    // `applied` counts separately because a command may be carried out without altering any
    // compared field, and its waiter must still wake.
    if (changed || applied || version == 1) changed_.notify_all();
}

}  // namespace control
