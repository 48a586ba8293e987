// The FSEQ v2 writer: little-endian header with the block table and the producer header, padded
// to a multiple of 4, then the channel data. With zstd, each block of frames is one zstd frame,
// and the block table is written last, once the sizes are known.
#include "lights/fseq.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include <zstd.h>

namespace lights {
namespace {

constexpr std::size_t fixed_header = 32;
constexpr std::uint32_t max_blocks = 255;
constexpr std::size_t min_block_bytes = 64 * 1024;

void le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void le32(std::uint8_t* p, std::uint32_t v) {
    le16(p, v & 0xffff);
    le16(p + 2, v >> 16);
}

}  // namespace

int fseq_step_ms(int fps) noexcept {
    fps = std::clamp(fps, 1, 1000);
    return std::clamp((2000 / fps + 1) / 2, 1, 255);
}

std::int64_t seamless_frames(std::int64_t cycle_steps, int step_ms, std::int64_t& cycles) noexcept {
    // N frames last N x step ms = N x 60 x step / 1000 steps; that must be m x cycle_steps.
    const std::int64_t per_frame = std::int64_t{show_steps_per_second} * step_ms;  // steps x 1000
    const std::int64_t need = cycle_steps * 1000;                                  // one cycle, x 1000
    const std::int64_t g = std::gcd(need, per_frame);
    cycles = per_frame / g;
    return need / g;
}

fseq_writer::fseq_writer(const std::filesystem::path& out, std::uint32_t channels, std::uint32_t frames, int step_ms,
                         fseq_compression compression, const std::string& producer)
    : out_(out), channels_(channels), frames_(frames), compression_(compression) {
    std::uint32_t blocks = 0;
    if (compression == fseq_compression::zstd) {
        const std::uint32_t by_count = (frames + max_blocks - 1) / max_blocks;
        const auto by_size =
            static_cast<std::uint32_t>((min_block_bytes + channels - 1) / std::max<std::uint32_t>(channels, 1));
        frames_per_block_ = std::max({by_count, by_size, 1u});
        blocks = (frames + frames_per_block_ - 1) / frames_per_block_;
        block_.reserve(std::size_t{frames_per_block_} * channels);
    }
    const std::size_t variable_start = fixed_header + 8 * std::size_t{blocks};
    const std::size_t sp_length = 4 + producer.size() + 1;
    header_size_ = (variable_start + sp_length + 3) / 4 * 4;

    std::vector<std::uint8_t> h(header_size_, 0);
    std::memcpy(&h[0], "PSEQ", 4);
    le16(&h[4], static_cast<std::uint32_t>(header_size_));    // channel data offset
    h[6] = 0;                                                 // minor version
    h[7] = 2;                                                 // major version
    le16(&h[8], static_cast<std::uint32_t>(variable_start));  // where the variable headers start
    le32(&h[10], channels);
    le32(&h[14], frames);
    h[18] = static_cast<std::uint8_t>(step_ms);
    h[19] = 0;
    h[20] = static_cast<std::uint8_t>((compression == fseq_compression::zstd ? 1 : 0) | ((blocks >> 8) & 0x0f) << 4);
    h[21] = static_cast<std::uint8_t>(blocks & 0xff);
    h[22] = 0;  // no sparse ranges
    h[23] = 0;
    const auto id = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    le32(&h[24], static_cast<std::uint32_t>(id));
    le32(&h[28], static_cast<std::uint32_t>(id >> 32));
    // The block table (filled in by finish) lies at 32; the producer header after it.
    le16(&h[variable_start], static_cast<std::uint32_t>(sp_length));
    h[variable_start + 2] = 's';
    h[variable_start + 3] = 'p';
    std::memcpy(&h[variable_start + 4], producer.data(), producer.size());

    // A temporary name in the same folder, so the rename at the end cannot cross file systems.
    std::string pattern = (out.has_parent_path() ? out.parent_path() / ("." + out.filename().string() + ".XXXXXX")
                                                 : std::filesystem::path("." + out.filename().string() + ".XXXXXX"))
                              .string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot write " + out.string() + ": " + std::strerror(errno));
    temp_ = pattern;
    // mkstemp makes the file private; the finished file gets the mode any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        throw std::runtime_error("cannot write " + out.string() + ": " + std::strerror(e));
    }
    write(h.data(), h.size());
}

fseq_writer::~fseq_writer() {
    if (file_) std::fclose(file_);
    if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void fseq_writer::write(const void* data, std::size_t n) {
    if (n && std::fwrite(data, 1, n, file_) != n)
        throw std::runtime_error("cannot write " + out_.string() + ": " + std::strerror(errno));
}

void fseq_writer::flush_block() {
    if (block_.empty()) return;
    packed_.resize(ZSTD_compressBound(block_.size()));
    const std::size_t n = ZSTD_compress(packed_.data(), packed_.size(), block_.data(), block_.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("cannot compress " + out_.string() + ": " + ZSTD_getErrorName(n));
    write(packed_.data(), n);
    block_sizes_.push_back(static_cast<std::uint32_t>(n));
    block_.clear();
}

void fseq_writer::add(std::span<const std::uint8_t> frame) {
    if (added_ >= frames_ || frame.size() != channels_)
        throw std::logic_error("fseq_writer: a frame past the count or of the wrong size");
    ++added_;
    if (compression_ == fseq_compression::none) {
        write(frame.data(), frame.size());
        return;
    }
    block_.insert(block_.end(), frame.begin(), frame.end());
    if (block_.size() >= std::size_t{frames_per_block_} * channels_) flush_block();
}

void fseq_writer::finish() {
    if (added_ != frames_) throw std::logic_error("fseq_writer: fewer frames than announced");
    if (compression_ == fseq_compression::zstd) {
        flush_block();
        std::vector<std::uint8_t> table(8 * block_sizes_.size());
        for (std::size_t i = 0; i < block_sizes_.size(); ++i) {
            le32(&table[8 * i], static_cast<std::uint32_t>(i * frames_per_block_));
            le32(&table[8 * i + 4], block_sizes_[i]);
        }
        if (std::fseek(file_, static_cast<long>(fixed_header), SEEK_SET) != 0)
            throw std::runtime_error("cannot write " + out_.string() + ": " + std::strerror(errno));
        write(table.data(), table.size());
    }
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const int e = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) throw std::runtime_error("cannot write " + out_.string() + ": " + std::strerror(e));
    if (::rename(temp_.c_str(), out_.c_str()) != 0)
        throw std::runtime_error("cannot write " + out_.string() + ": " + std::strerror(errno));
    done_ = true;
}

}  // namespace lights
