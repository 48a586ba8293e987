// How many workers an export can have: bounded by its frames and by the memory the system would
// give (system_memory.cpp reads it).
#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "outputs/export_pipeline.hpp"
#include "system_memory.hpp"

namespace render {
namespace {

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

export_jobs jobs_for_export(int asked, std::int64_t frames, int width, int height) {
    export_jobs out;
    out.jobs = std::max(1, asked);
    if (frames < out.jobs) {
        out.jobs = static_cast<int>(std::max<std::int64_t>(1, frames));
        out.note = std::to_string(out.jobs) + (out.jobs == 1 ? " worker" : " workers") + " for " +
                   std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " (--jobs " + std::to_string(asked) +
                   ")";
    }
    if (out.jobs == 1) return out;
    // A worker holds its canvas, the frame it encodes and an encoder's copy of about that size,
    // plus its thread's stack and allocator arena; the run itself holds a few canvases besides
    // (the caller's frame, the resized sprites). Half of what is left is the workers' budget.
    const std::uint64_t canvas = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    const std::uint64_t per_worker = 2 * canvas + (72u << 20);
    const std::uint64_t room = memory_available();
    if (room == 0) return out;
    const std::uint64_t base = 4 * canvas;
    const std::uint64_t budget = room > base ? (room - base) / 2 : 0;
    const auto fit = static_cast<int>(std::clamp<std::uint64_t>(budget / per_worker, 1, 1u << 20));
    if (fit < out.jobs) {
        out.note = std::to_string(fit) + (fit == 1 ? " worker" : " workers") + " instead of " +
                   std::to_string(out.jobs) + ": " + std::to_string(room >> 20) + " MiB of memory to be had holds " +
                   (fit == 1 ? "one" : "only " + std::to_string(fit)) + " at " + size_text(width, height);
        out.jobs = fit;
    }
    return out;
}

}  // namespace render
