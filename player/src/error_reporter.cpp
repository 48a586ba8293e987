// Error reports of a running show. Errors are found by a hash of object, type and text that
// views the frame's own strings, so a steady frame allocates nothing; those still to be summed
// up wait in a list ordered by when they were last met, so each frame looks only at the ones
// whose quiet period has just run out.
#include "player/error_reporter.hpp"

#include <functional>

#include "engine/component.hpp"
#include "engine/registry.hpp"
#include "files/quote.hpp"

namespace app {

// The type and text hashes are multiplied by different odd constants, so the same strings in other
// fields do not cancel out under xor.
std::size_t error_reporter::key_hash::operator()(const key& k) const noexcept {
    const std::hash<std::string_view> h;
    return h(k.object) ^ (h(k.type) * 0x9e3779b97f4a7c15ull) ^ (h(k.text) * 0xc2b2ae3d27d4eb4full);
}

// At least one quiet frame is kept: with 0, after_step would sum up an error in the very frame
// that repeated it.
error_reporter::error_reporter(std::FILE* out, std::int64_t quiet_frames, mode m)
    : out_(out), quiet_frames_(quiet_frames < 1 ? 1 : quiet_frames), mode_(m) {}

// Harmless after an explicit finish(), which zeroes the counts it has told; out_ must still be
// open here.
error_reporter::~error_reporter() { finish(); }

void error_reporter::after_step(const engine::scene& s, std::int64_t frame) {
    for (const engine::frame_error& fe : s.errors()) {
        const key k{fe.source->owner().name(), fe.source->type().name, fe.text};
        if (const auto it = index_.find(k); it != index_.end()) {
            entry& e = *it->second;
            // An error met several times in one frame counts once.
            if (e.last_frame != frame) {
                ++e.repeats;
                ++e.frames;
                e.last_frame = frame;
                list_as_newest(e);
            }
            continue;
        }
        // The entry takes its own copies, and the index key is built from those, since k only
        // views the frame's strings. Both the key and the stored pointer need the entry to stay
        // where it is in memory.
        entry& e = entries_.emplace_back();
        e.object = k.object;
        e.type = k.type;
        e.text = k.text;
        e.first_frame = e.last_frame = frame;
        index_.emplace(key{e.object, e.type, e.text}, &e);
        if (mode_ == mode::as_they_happen) {
            std::fprintf(out_, "lightshow: %s (%s): %s\n", engine::in_quotes(e.object).c_str(), e.type.c_str(),
                         e.text.c_str());
            std::fflush(out_);
        }
    }
    if (mode_ == mode::at_the_end) return;
    // The list runs from oldest to newest, so the loop can stop at the first entry still within
    // its quiet period. With 60 quiet frames, an error last repeated in frame 100 is summed up at
    // frame 160.
    while (oldest_ && frame - oldest_->last_frame >= quiet_frames_) {
        entry& e = *oldest_;
        unlist(e);
        report_repeats(e);
    }
}

void error_reporter::finish() {
    for (entry& e : entries_) {
        if (mode_ == mode::at_the_end) {
            if (e.frames == 0) continue;  // told already
            std::fprintf(out_, "lightshow: %s (%s): %s (in %lld frame%s from frame %lld)\n",
                         engine::in_quotes(e.object).c_str(), e.type.c_str(), e.text.c_str(),
                         static_cast<long long>(e.frames), e.frames == 1 ? "" : "s",
                         static_cast<long long>(e.first_frame));
            e.frames = 0;
            e.repeats = 0;
            continue;
        }
        // Unlisted before it is told, so that a later after_step does not find it waiting with
        // nothing to report.
        if (e.listed) unlist(e);
        if (e.repeats > 0) report_repeats(e);
    }
    std::fflush(out_);
}

void error_reporter::report_repeats(entry& e) {
    std::fprintf(out_, "lightshow: %s (%s): %s (repeated %lld %stime%s)\n", engine::in_quotes(e.object).c_str(),
                 e.type.c_str(), e.text.c_str(), static_cast<long long>(e.repeats), e.summarised ? "more " : "",
                 e.repeats == 1 ? "" : "s");
    std::fflush(out_);
    // Counting starts again from here, and the next summary of this error says "more".
    e.repeats = 0;
    e.summarised = true;
}

// Moves the entry to the newest end, which keeps the list ordered by last_frame; the caller has
// just set that to the current frame.
void error_reporter::list_as_newest(entry& e) noexcept {
    if (e.listed) {
        if (newest_ == &e) return;
        unlist(e);
    }
    e.older = newest_;
    e.newer = nullptr;
    if (newest_) newest_->newer = &e;
    newest_ = &e;
    if (!oldest_) oldest_ = &e;
    e.listed = true;
}

// The entry must be listed: for one with no neighbours both ends become null, which would drop the
// whole list if it were not in it.
void error_reporter::unlist(entry& e) noexcept {
    (e.older ? e.older->newer : oldest_) = e.newer;
    (e.newer ? e.newer->older : newest_) = e.older;
    e.older = e.newer = nullptr;
    e.listed = false;
}

}  // namespace app
