// Drawing a render's frames into its file: which show frames the file's frames show, the progress
// bar, a pass of the show through the export pipeline into a sink, and a WebM's pieces encoded
// side by side, each piece a pass of its own on a pipeline of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/build.hpp"
#include "outputs/export_pipeline.hpp"
#include "outputs/outputs.hpp"
#include "outputs/video_pieces.hpp"
#include "player/clicks.hpp"
#include "player/error_reporter.hpp"
#include "player/frame_timing.hpp"

namespace app {

// Which show frames the file's frames show: frame k (from 0) shows show frame first + step_of(k).
struct export_plan {
    std::int64_t first = 1;   // the show frame of the file's first frame
    std::int64_t frames = 0;  // frames in the file
    frame_timing timing{60, {1, 1}};
    std::int64_t show_frame(std::int64_t k) const noexcept { return first + timing.step_of(k); }
    std::int64_t last() const noexcept { return show_frame(frames - 1); }  // the last show frame shown
};

// `render  [#####.....] 240/474 frames  12.3 s left`, redrawn in place at most ten times a second.
// Frames may be counted from several threads.
class progress_bar {
public:
    progress_bar(std::int64_t total, bool shown) : total_(std::max<std::int64_t>(total, 1)), shown_(shown) {}
    void advance();  // one more frame handed on
    void finish();
    ~progress_bar() { finish(); }

private:
    using clock = std::chrono::steady_clock;
    std::mutex m_;
    std::int64_t total_, done_ = 0;
    bool shown_;
    clock::time_point start_ = clock::now(), last_{};
};

// The show an export draws: its build, first scene and clicks, the plan, and the pictures' size.
struct export_show {
    const engine::build& build;
    int scene;
    const click_schedule& clicks;
    const export_plan& plan;
    int width, height;
    bool buttons;
};

// Runs the show from its first frame and hands the file's frames `from` to `to` - 1 (all: 0 to
// plan.frames), as the show stands at each one's time, to the pipeline as a pass for `sink`
// (several frames may show one state when the show runs slower than the file); with `take`, only
// the frames k it holds. A click on no button stops the show: the frames before it are written,
// then the input_error goes on.
struct export_range {
    std::int64_t from = 0, to = -1;  // to -1: to the end
    std::function<bool(std::int64_t)> take;
};
void run_export(const export_show& show, render::export_pipeline& pipeline, render::frame_sink& sink, progress_bar* bar,
                error_reporter* errors, const export_range& range = {});

// Encodes a video's pieces side by side with `jobs` workers drawing in all, then puts the video
// in place: each piece runs the show on a pipeline of its own, pieces.side_by_side() at a time,
// and only the piece that runs to the end counts the show's problems, so each is told once.
// Rethrows the first error any piece met once all have stopped.
void export_in_pieces(const export_show& show, render::video_pieces& pieces, int jobs, progress_bar* bar,
                      error_reporter* errors);

}  // namespace app
