// Headless export on every core: the show runs ahead on the caller's thread, a pool of workers
// draws and encodes its frames, and the caller writes them to the file in show order. What each
// frame shows is taken from the scene on the show's thread, so the workers never touch it.
//
// The order of calls is a contract, one pass at a time (a GIF makes several passes over one
// pipeline: palette samples, then the file):
//
//     render::export_pipeline pipeline(build, width, height, jobs);
//     pipeline.begin(sink);                    // a pass: frames go to `sink`
//     for (each file frame, in order)
//         pipeline.add(world.current(), number);
//     pipeline.finish();                       // writes what is left; then sink.finish()
//
// and on an error between begin() and finish(), pipeline.cancel() (a guard's destructor, as
// app/render_cmd.cpp does) before the sink goes, so no worker still holds one of its encoders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/build.hpp"
#include "engine/scene.hpp"
#include "outputs/outputs.hpp"

namespace render {

// The number of workers `--jobs` means by default: the cores this process may use (the CPUs it
// may run on, within its control group's CPU quota; at least 1).
int default_jobs() noexcept;
// The default for an export at width x height: those cores, but no more workers than keep their
// canvases and resized sprites within 1 GiB (two at 7680x4320, ten at 3840x2160).
int default_jobs(int width, int height) noexcept;

// How many workers an export gets: the jobs asked for, but never more than there are frames to
// draw, nor more than the memory the system would give holds (each worker keeps a canvas of its
// own and the frames it has encoded): fewer workers rather than a failure.
struct export_jobs {
    int jobs = 1;
    std::string note;  // why fewer than asked, for --verbose; empty when as asked
};
export_jobs jobs_for_export(int asked, std::int64_t frames, int width, int height);

// The bytes this process may still allocate, as far as the system says (what the kernel counts
// as available, the control group's limit, the address-space and data limits), or 0 when none
// of them could be read.
std::uint64_t memory_available();

class export_pipeline {
public:
    // `jobs` workers (1: everything on the caller's thread) drawing width x height canvases of
    // `b`'s scenes. At most a few frames per worker are in flight at once, so memory does not grow
    // with the length of the export. b outlives the pipeline; each sink outlives its pass.
    // `buttons`: whether the frames show the scenes' buttons.
    export_pipeline(const engine::build& b, int width, int height, int jobs, bool buttons = true);
    ~export_pipeline();  // stops the workers; frames not yet written are dropped
    export_pipeline(const export_pipeline&) = delete;
    export_pipeline& operator=(const export_pipeline&) = delete;

    // Starts a pass: the frames added from now on go to `sink`, each worker encoding with an
    // encoder of its own from it. The workers keep what they have drawn with before (their
    // resized sprites), so a second pass over the same show starts at full speed.
    void begin(frame_sink& sink);

    // Hands over the file's next frame, numbered `number`, showing `s` as it stands now; call in
    // the file's order, on one thread. Writes the frames finished so far, waiting when too many
    // are in flight. Rethrows the first error a worker or the sink met.
    void add(const engine::scene& s, std::int64_t number);

    // Ends the pass: waits for every frame added and writes them, then lets the pass's encoders go
    // (the sink's own finish() is the caller's).
    void finish();

    // Ends the pass without writing what is left: waits for the workers to put down the frames
    // they are on, then drops them and the pass's encoders, so the sink may go. Does nothing when
    // no pass is under way (after finish()).
    void cancel() noexcept;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace render
