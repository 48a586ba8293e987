// FSEQ v2 sequence files, as sequence players load them: a header, then every file frame's
// channels, uncompressed (what the smallest players take) or in zstd blocks. Also the timing that
// ties file frames to show steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace lights {

enum class fseq_compression { none, zstd };

inline constexpr int show_steps_per_second = 60;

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

// Writes one FSEQ v2 file. The file appears under its name only when finish() succeeds; until
// then it is written beside it under a temporary name, removed if the writer is dropped.
class fseq_writer {
public:
    // Throws std::runtime_error when the file cannot be made. `producer` goes into the `sp` header.
    fseq_writer(const std::filesystem::path& out, std::uint32_t channels, std::uint32_t frames, int step_ms,
                fseq_compression compression, const std::string& producer);
    ~fseq_writer();
    fseq_writer(const fseq_writer&) = delete;
    fseq_writer& operator=(const fseq_writer&) = delete;

    void add(std::span<const std::uint8_t> frame);  // the next file frame: `channels` bytes
    void finish();                                  // throws std::runtime_error on a write error
    const std::filesystem::path& temporary() const noexcept { return temp_; }  // until finish()
    const std::filesystem::path& temp_path() const noexcept { return temp_; }  // where it is written until then

private:
    void write(const void* data, std::size_t n);
    void flush_block();

    std::filesystem::path out_, temp_;
    std::FILE* file_ = nullptr;
    std::uint32_t channels_, frames_;
    fseq_compression compression_;
    std::uint32_t frames_per_block_ = 0;
    std::uint32_t added_ = 0;
    std::size_t header_size_ = 0;
    std::vector<std::uint8_t> block_;  // zstd: raw frames of the block being filled
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint32_t> block_sizes_;
    bool done_ = false;
};

}  // namespace lights
