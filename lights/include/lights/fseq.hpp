// FSEQ v2 sequence files, as sequence players load them: a header, then every file frame's
// channels, uncompressed (what the smallest players take) or in zstd blocks, all of them or only
// the sparse ranges in use; a reader for the same. Also the timing that ties file frames to show
// steps. Where the file lives (an atomic output file) is the caller's matter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/pace.hpp"

namespace lights {

enum class fseq_compression { none, zstd };

inline constexpr int show_steps_per_second = engine::steps_per_second;

// The file's step time in whole milliseconds for `fps` file frames a second (1 to 1000 fps);
// 40 fps gives 25 ms.
int fseq_step_ms(int fps) noexcept;

// The show step whose state file frame k (from 0) holds, counted from the step `first` that
// file frame 0 holds: first + floor(k x 60 x step_ms / 1000).
inline std::int64_t show_step_of_frame(std::int64_t k, int step_ms, std::int64_t first = 1) noexcept {
    return first + k * show_steps_per_second * step_ms / 1000;
}

// The fewest file frames that last a whole number of show cycles of `cycle_steps` steps, so that
// the file loops seamlessly; `cycles` gets how many cycles that is. 474 steps at 25 ms: 316 frames.
std::int64_t seamless_frames(std::int64_t cycle_steps, int step_ms, std::int64_t& cycles) noexcept;

// The file frames that cover show steps 1 to `steps`: the last one holds a step at most `steps`.
inline std::int64_t frames_for_steps(std::int64_t steps, int step_ms) noexcept {
    return (steps - 1) * 1000 / (std::int64_t{show_steps_per_second} * step_ms) + 1;
}

// A run of channels a sparse file carries: `count` channels from channel `start` (0-based) of
// the full layout.
struct fseq_range {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

struct fseq_options {
    std::uint32_t channels = 0;  // a frame's channels: the ranges' sum when there are ranges
    std::uint32_t frames = 0;
    int step_ms = 25;
    fseq_compression compression = fseq_compression::none;
    std::string producer;             // the `sp` header
    std::string media;                // the `mf` header (the sequence's music), none when empty
    std::vector<fseq_range> ranges;   // sparse: at most 255, rising, apart; empty: every channel
    std::optional<std::uint64_t> id;  // the header's unique id; none: derived from the content
};

// The most ranges a sparse file's header holds.
inline constexpr std::size_t fseq_max_ranges = 255;

// The sparse ranges for `used` channel runs of a layout (each {start, count}, in any order,
// overlapping or not): merged where they touch, then, past the 255 a header holds, the nearest
// neighbours joined (carrying the few unused channels between them).
std::vector<fseq_range> fseq_sparse_ranges(std::vector<fseq_range> used);

// Zstd blocks as players' own writers size them, so playback starts at once and seeks stay
// cheap: a first block of 10 frames, then blocks of at least 64 KiB of frames, at most 255 in
// all. Each entry is a block's first frame.
std::vector<std::uint32_t> fseq_block_starts(std::uint32_t frames, std::uint32_t channels);

// Writes one FSEQ v2 file into `fd` (open for writing at offset 0, positioned there), which the
// caller owns and makes into the file (an atomic output file). Usage:
//     fseq_writer w(fd, options);   // writes the header
//     w.add(frame) ...              // options.frames times
//     w.finish();                   // the block table and id, then everything on disk
class fseq_writer {
public:
    // Throws std::runtime_error (naming `shown`) when the file cannot be written.
    fseq_writer(int fd, fseq_options options, std::string shown);
    fseq_writer(const fseq_writer&) = delete;
    fseq_writer& operator=(const fseq_writer&) = delete;

    // The next file frame: every channel of the full layout; a sparse file keeps its ranges'.
    void add(std::span<const std::uint8_t> frame);
    void finish();  // throws std::runtime_error on a write error

    std::size_t header_size() const noexcept { return header_size_; }

private:
    void write(const void* data, std::size_t n);
    void write_at(std::size_t offset, const void* data, std::size_t n);
    void flush_block();
    std::uint32_t block_frames(std::size_t block) const noexcept;

    int fd_;
    fseq_options o_;
    std::string shown_;
    std::vector<std::uint32_t> starts_;  // zstd: each block's first frame
    std::uint32_t added_ = 0;
    std::size_t header_size_ = 0;
    std::uint64_t hash_;                // of the header's settings and every frame, for the id
    std::vector<std::uint8_t> sparse_;  // a frame's ranges' channels
    std::vector<std::uint8_t> block_;   // zstd: raw frames of the block being filled
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint32_t> block_sizes_;
};

// What a reader finds in an FSEQ v2 file: the header's fields, the variable headers and every
// frame's channels. Throws std::runtime_error naming `shown` and what is wrong.
struct fseq_file {
    std::uint32_t channels = 0, frames = 0;
    int step_ms = 0;
    int compression = 0;
    std::uint64_t id = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // first frame, bytes
    std::vector<fseq_range> ranges;
    std::vector<std::pair<std::string, std::string>> variable;  // code, data (with its NUL)
    std::vector<std::uint8_t> data;                             // frames x channels, decompressed
};
fseq_file read_fseq(std::span<const std::uint8_t> bytes, const std::string& shown);

}  // namespace lights
