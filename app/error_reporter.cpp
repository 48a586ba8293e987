// Error reports for interactive modes. Errors are told apart by object, component type and text;
// a steady frame looks each one up in a short list and allocates nothing.
#include "app/error_reporter.hpp"

#include <string_view>

#include "engine/component.hpp"
#include "engine/quote.hpp"
#include "engine/registry.hpp"

namespace app {

// At least 1, because with 0 a repeat would be summarised in the very frame it occurs, one line
// per frame.
error_reporter::error_reporter(std::FILE* out, std::int64_t quiet_frames)
    : out_(out), quiet_frames_(quiet_frames < 1 ? 1 : quiet_frames) {}

// Repeats still uncounted in the output are written here, so out must stay open for as long as the
// reporter lives.
error_reporter::~error_reporter() { finish(); }

void error_reporter::after_step(const engine::scene& s, std::int64_t frame) {
    for (const engine::frame_error& fe : s.errors()) {
        const std::string& object = fe.source->owner().name();
        const std::string_view type = fe.source->type().name;
        entry* found = nullptr;
        for (entry& e : entries_)
            if (e.text == fe.text && e.object == object && e.type == type) {
                found = &e;
                break;
            }
        if (found) {
            // The same error met twice in one frame counts as one repeat at most.
            if (found->last_frame != frame) ++found->repeats;
            found->last_frame = frame;
            continue;
        }
        entries_.push_back({object, std::string(type), std::string(fe.text), frame, 0, false});
        const entry& e = entries_.back();
        std::fprintf(out_, "lightshow: %s (%s): %s\n", engine::in_quotes(e.object).c_str(), e.type.c_str(), e.text.c_str());
        std::fflush(out_);
    }
    // With quiet_frames_ at 60, an error that repeated up to frame 100 gets its summary at frame
    // 160.
    for (entry& e : entries_)
        if (e.repeats > 0 && frame - e.last_frame >= quiet_frames_) report_repeats(e);
}

// May be called more than once: report_repeats sets the count to 0, so the destructor's call adds
// nothing new.
void error_reporter::finish() {
    for (entry& e : entries_)
        if (e.repeats > 0) report_repeats(e);
}

void error_reporter::report_repeats(entry& e) {
    std::fprintf(out_, "lightshow: %s (%s): %s (repeated %lld %stime%s)\n", engine::in_quotes(e.object).c_str(), e.type.c_str(),
                 e.text.c_str(), static_cast<long long>(e.repeats), e.summarised ? "more " : "",
                 e.repeats == 1 ? "" : "s");
    std::fflush(out_);
    e.repeats = 0;
    // From here on, later summaries of this error say "more times", as their count starts afresh.
    e.summarised = true;
}

}  // namespace app
