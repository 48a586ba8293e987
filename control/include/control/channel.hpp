// Where a running show and its remotes meet: commands go one way, the show's state the other. The
// remotes (HTTP and MQTT threads) may wait here; the show's thread never does: it only tries the
// lock, and what it could not take or publish this frame it takes or publishes the next.
//
//   remote:  seq = c.submit(cmd); c.wait_applied(seq, timeout); c.state();  c.wait_change(...)
//   show:    once a frame, at a fixed point: c.take(apply); ... step ...; c.publish(state)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control/command.hpp"

namespace control {

struct output_state {
    std::string name;  // `lights.json: outputs[0] (ddp to 127.0.0.1:4048)`
    std::uint64_t frames = 0, packets = 0, no_receiver = 0, buffer_full = 0, other = 0;
    friend bool operator==(const output_state&, const output_state&) = default;
};

// The show as a remote sees it.
struct show_state {
    int scene = 0;
    std::string scene_name;
    std::int64_t frame = 0;        // last frame stepped
    std::int64_t scene_frame = 0;  // of those, the frames of the scene shown now
    bool paused = false;
    int brightness = 100;  // percent
    double speed = 1.0;
    bool on = true;
    int fps = 60;                       // the show's steps a second at speed 1
    bool sync_clock = false;            // the frame follows the wall clock
    std::int64_t epoch_ms = 0;          // with sync_clock: wall-clock ms of frame 0
    std::int64_t time_ms = 0;           // wall-clock ms when this state was published
    std::vector<output_state> outputs;  // LED outputs and what their sending met
    std::uint64_t applied = 0;          // sequence number of the last command carried out
    std::uint64_t version = 0;          // rises when anything but the frame, time and counts changes
};

// The state as the API's JSON object.
std::string to_json(const show_state& s);

class channel {
public:
    explicit channel(std::size_t max_queued = 64);

    // Remote side. Queues a command for the show; its sequence number, or 0 when the queue is full.
    std::uint64_t submit(const command& c);
    show_state state() const;
    // Waits until command `seq` was carried out; false on timeout.
    bool wait_applied(std::uint64_t seq, std::chrono::milliseconds timeout) const;
    // Waits until the version passes `seen` (or `stopping`); true with `out` set, false on timeout.
    bool wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, show_state& out) const;
    void stop();  // wakes every waiter for good (the show ends)
    bool stopping() const;

    // Show side: never blocks. Calls apply(seq, command) for each queued command, in order; the
    // show says in the state it publishes which it has carried out (`applied`).
    template <class F>
    void take(F&& apply) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || queue_.empty()) return;
        taken_.swap(queue_);  // both keep their capacity: nothing allocated once warm
        lock.unlock();
        for (const queued& q : taken_) apply(q.seq, q.cmd);
        taken_.clear();
    }
    // Publishes the show's state (`version` is set here); tried again next time when a remote
    // holds the lock. Allocates only when a string or the outputs grow.
    void publish(const show_state& s);

private:
    struct queued {
        std::uint64_t seq;
        command cmd;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<queued> queue_;
    std::vector<queued> taken_;  // the show's own
    std::size_t max_queued_;
    std::uint64_t next_seq_ = 1;
    show_state state_;
    bool stopping_ = false;
};

}  // namespace control
