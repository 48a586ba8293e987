// The FSEQ v2 writer: little-endian header with the block table, the sparse ranges and the
// variable headers (media file, producer), padded to a multiple of 4, then the channel data. With
// zstd, each block of frames is one zstd frame; the block table and the id are written last,
// once they are known.
#include "lights/fseq.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include <zstd.h>

#include "files/write_all.hpp"

namespace lights {
namespace {

// The id takes the last eight of these bytes and the block table starts right behind them, which
// lets finish write both in one piece from offset 24.
constexpr std::size_t fixed_header = 32;
constexpr std::uint32_t max_blocks = 255;
constexpr std::uint32_t first_block_frames = 10;
// Uncompressed bytes a later block should reach. Blocks grow beyond it when the file would
// otherwise need more than max_blocks.
constexpr std::size_t min_block_bytes = 64 * 1024;

void le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void le24(std::uint8_t* p, std::uint32_t v) {
    le16(p, v & 0xffff);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}
void le32(std::uint8_t* p, std::uint32_t v) {
    le16(p, v & 0xffff);
    le16(p + 2, v >> 16);
}

// FNV-1a, 64 bits. The hash so far is passed in and returned, so hashing the header and then frame
// after frame gives the same value as one pass over all the bytes.
constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ull;
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace

// Rounds 1000 / fps to the nearest millisecond in whole numbers: 60 fps gives 2000 / 60 = 33, then
// 34 / 2 = 17. The upper clamp is there because the header stores the step in one byte; below 4
// fps the step stays at 255.
int fseq_step_ms(int fps) noexcept {
    fps = std::clamp(fps, 1, 1000);
    return std::clamp((2000 / fps + 1) / 2, 1, 255);
}

// Finds the smallest frame count that covers a whole number of cycles. With 100 steps a cycle and
// 25 ms a frame, per_frame is 1500, need is 100000 and g is 500: 200 frames, 5 seconds, hold 300
// steps, which is 3 cycles. Both arguments must be above zero.
std::int64_t seamless_frames(std::int64_t cycle_steps, int step_ms, std::int64_t& cycles) noexcept {
    // N frames last N x step ms = N x 60 x step / 1000 steps; that must be m x cycle_steps.
    const std::int64_t per_frame = std::int64_t{show_steps_per_second} * step_ms;  // steps x 1000
    const std::int64_t need = cycle_steps * 1000;                                  // one cycle, x 1000
    const std::int64_t g = std::gcd(need, per_frame);
    cycles = per_frame / g;
    return need / g;
}

// Sorting by start first means a range can only touch or overlap the last one in the output, so
// one pass merges them all. The result is in channel order without overlaps.
std::vector<fseq_range> fseq_sparse_ranges(std::vector<fseq_range> used) {
    std::sort(used.begin(), used.end(), [](const fseq_range& a, const fseq_range& b) { return a.start < b.start; });
    std::vector<fseq_range> out;
    for (const fseq_range& r : used) {
        if (r.count == 0) continue;
        // With <= ranges that merely touch are joined too: 0 to 9 and 10 to 14 become one range of
        // 15. The max keeps the end right when the new range lies inside the last one.
        if (!out.empty() && r.start <= out.back().start + out.back().count) {
            const std::uint32_t end = std::max(out.back().start + out.back().count, r.start + r.count);
            out.back().count = end - out.back().start;
        } else {
            out.push_back(r);
        }
    }
    // Past what a header holds, join the two neighbours with the smallest gap, again and again.
    while (out.size() > fseq_max_ranges) {
        std::size_t best = 0;
        std::uint32_t gap = UINT32_MAX;
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            const std::uint32_t g = out[i + 1].start - (out[i].start + out[i].count);
            if (g < gap) gap = g, best = i;
        }
        // The joined range takes in the gap, so unused channels get stored as well: start 0 count
        // 3 and start 5 count 3 become start 0 count 8.
        out[best].count = out[best + 1].start + out[best + 1].count - out[best].start;
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return out;
}

// Returns the first frame of each block. For 1000 frames of 3000 channels the first block has 10
// frames, by_size is 22 and by_count 4, so the later blocks start at 10, 32, 54 and so on, 46
// blocks in all.
std::vector<std::uint32_t> fseq_block_starts(std::uint32_t frames, std::uint32_t channels) {
    std::vector<std::uint32_t> starts;
    if (frames == 0) return starts;
    starts.push_back(0);
    const std::uint32_t first = std::min(first_block_frames, frames);
    if (first == frames) return starts;
    const std::uint32_t rest = frames - first;
    const auto by_size =
        static_cast<std::uint32_t>((min_block_bytes + channels - 1) / std::max<std::uint32_t>(channels, 1));
    // Rounded up, so the rest fits in 254 blocks: 9990 frames give 40 a block and 250 blocks.
    const std::uint32_t by_count = (rest + max_blocks - 2) / (max_blocks - 1);  // the first block is one
    const std::uint32_t per = std::max({by_size, by_count, 1u});
    for (std::uint32_t f = first; f < frames; f += per) starts.push_back(f);
    return starts;
}

// Writes the complete header at the current position of fd, with zeros for the id and block sizes
// that finish puts in by absolute offset. The descriptor must therefore be seekable and stand at
// the file's start. Afterwards add must be called once per announced frame, then finish.
fseq_writer::fseq_writer(int fd, fseq_options options, std::string shown)
    : fd_(fd), o_(std::move(options)), shown_(std::move(shown)), hash_(fnv_offset) {
    if (o_.ranges.size() > fseq_max_ranges)
        throw std::logic_error("fseq_writer: more sparse ranges than a header holds");
    if (o_.compression == fseq_compression::zstd) starts_ = fseq_block_starts(o_.frames, o_.channels);
    const std::size_t variable_start = fixed_header + 8 * starts_.size() + 6 * o_.ranges.size();
    const std::size_t mf_length = o_.media.empty() ? 0 : 4 + o_.media.size() + 1;
    const std::size_t sp_length = 4 + o_.producer.size() + 1;
    // Rounds up to a multiple of 4: 32 fixed bytes and a five-letter producer make 42, which
    // becomes 44. The padding is zero from the vector's fill.
    header_size_ = (variable_start + mf_length + sp_length + 3) / 4 * 4;
    // The offsets are stored in 16 bits. The limit also keeps each variable header's own 16-bit
    // length from being cut off.
    if (header_size_ > 0xffff) throw std::runtime_error("cannot write " + shown_ + ": its header would be too long");

    std::vector<std::uint8_t> h(header_size_, 0);
    std::memcpy(&h[0], "PSEQ", 4);
    le16(&h[4], static_cast<std::uint32_t>(header_size_));    // channel data offset
    h[6] = 0;                                                 // minor version
    h[7] = 2;                                                 // major version
    le16(&h[8], static_cast<std::uint32_t>(variable_start));  // where the variable headers start
    le32(&h[10], o_.channels);
    le32(&h[14], o_.frames);
    h[18] = static_cast<std::uint8_t>(o_.step_ms);
    const auto blocks = static_cast<std::uint32_t>(starts_.size());
    // The low four bits hold the compression, the high four the block count's bits 8 to 11. Those
    // stay zero here, as fseq_block_starts makes at most 255 blocks.
    h[20] = static_cast<std::uint8_t>((o_.compression == fseq_compression::zstd ? 1 : 0) | ((blocks >> 8) & 0x0f) << 4);
    h[21] = static_cast<std::uint8_t>(blocks & 0xff);
    h[22] = static_cast<std::uint8_t>(o_.ranges.size());
    // The id (24-31) and the block table (from 32) are written by finish; the ranges after them.
    std::size_t at = fixed_header + 8 * starts_.size();
    for (const fseq_range& r : o_.ranges) {
        le24(&h[at], r.start);
        le24(&h[at + 3], r.count);
        at += 6;
    }
    const auto variable = [&](const char* code, const std::string& text) {
        le16(&h[at], static_cast<std::uint32_t>(4 + text.size() + 1));
        h[at + 2] = static_cast<std::uint8_t>(code[0]);
        h[at + 3] = static_cast<std::uint8_t>(code[1]);
        std::memcpy(&h[at + 4], text.data(), text.size());
        at += 4 + text.size() + 1;  // with its NUL
    };
    if (!o_.media.empty()) variable("mf", o_.media);
    variable("sp", o_.producer);
    // Hashed while the id and block table are still zero, so the id never depends on itself or on
    // compressed sizes.
    hash_ = fnv(hash_, h.data(), h.size());
    write(h.data(), h.size());
    // With ranges, channels counts the stored bytes, the sum of the range counts, and not the size
    // of the frames given to add.
    if (!o_.ranges.empty()) sparse_.resize(o_.channels);
    if (!starts_.empty()) block_.reserve(std::size_t{block_frames(0)} * o_.channels);
}

// The last block has no successor in the table and runs to the frame count.
std::uint32_t fseq_writer::block_frames(std::size_t b) const noexcept {
    const std::uint32_t end = b + 1 < starts_.size() ? starts_[b + 1] : o_.frames;
    return end - starts_[b];
}

void fseq_writer::write(const void* data, std::size_t n) {
    if (const int err = engine::write_all(fd_, data, n))
        throw std::runtime_error("cannot write " + shown_ + ": " + std::strerror(err));
}

// Writes at an absolute offset without moving the position write appends at. Short writes go on
// from where they stopped, an interrupted call is repeated, and a call that takes nothing is
// reported as EIO instead of looping forever.
void fseq_writer::write_at(std::size_t offset, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw std::runtime_error("cannot write " + shown_ + ": " + std::strerror(k < 0 ? errno : EIO));
        p += k;
        offset += static_cast<std::size_t>(k);
        n -= static_cast<std::size_t>(k);
    }
}

void fseq_writer::flush_block() {
    if (block_.empty()) return;
    // At the bound's size the buffer has room even for data that does not shrink, so one call does
    // the whole block.
    packed_.resize(ZSTD_compressBound(block_.size()));
    const std::size_t n = ZSTD_compress(packed_.data(), packed_.size(), block_.data(), block_.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("cannot compress " + shown_ + ": " + ZSTD_getErrorName(n));
    write(packed_.data(), n);
    block_sizes_.push_back(static_cast<std::uint32_t>(n));
    block_.clear();
}

// Takes the full frame when there are ranges and packs just their bytes, one range after another;
// without ranges the frame must be exactly channels long.
void fseq_writer::add(std::span<const std::uint8_t> frame) {
    if (added_ >= o_.frames) throw std::logic_error("fseq_writer: a frame past the count");
    std::span<const std::uint8_t> kept = frame;
    if (!o_.ranges.empty()) {
        std::size_t at = 0;
        for (const fseq_range& r : o_.ranges) {
            // Widened before adding, so a large start and count cannot wrap in 32 bits and pass
            // the check.
            if (std::size_t{r.start} + r.count > frame.size())
                throw std::logic_error("fseq_writer: a range past the frame");
            std::memcpy(sparse_.data() + at, frame.data() + r.start, r.count);
            at += r.count;
        }
        kept = sparse_;
    } else if (frame.size() != o_.channels) {
        throw std::logic_error("fseq_writer: a frame of the wrong size");
    }
    ++added_;
    // The kept bytes are hashed before compression, so what zstd makes of them has no say in the
    // id.
    hash_ = fnv(hash_, kept.data(), kept.size());
    if (starts_.empty()) {
        write(kept.data(), kept.size());
        return;
    }
    block_.insert(block_.end(), kept.begin(), kept.end());
    // The number of sizes recorded so far is also the index of the block being filled.
    if (block_.size() >= std::size_t{block_frames(block_sizes_.size())} * o_.channels) flush_block();
}

void fseq_writer::finish() {
    if (added_ != o_.frames) throw std::logic_error("fseq_writer: fewer frames than announced");
    // Must come before the table is built, since it may add the last block's size. It does nothing
    // when the last frame already closed its block.
    flush_block();
    std::vector<std::uint8_t> table(8 + 8 * starts_.size());
    // The id: the one given (a build's fixed time), else the content's own hash, so the same run
    // gives the same bytes.
    const std::uint64_t id = o_.id ? *o_.id : hash_;
    le32(&table[0], static_cast<std::uint32_t>(id));
    le32(&table[4], static_cast<std::uint32_t>(id >> 32));
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        le32(&table[8 + 8 * i], starts_[i]);
        le32(&table[8 + 8 * i + 4], block_sizes_[i]);
    }
    write_at(24, table.data(), table.size());
    // Syncing after the table is in place means a normal return covers the header and the frames
    // alike.
    if (::fsync(fd_) != 0) throw std::runtime_error("cannot write " + shown_ + ": " + std::strerror(errno));
}

}  // namespace lights
