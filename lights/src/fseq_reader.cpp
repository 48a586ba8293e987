// Reading FSEQ v2 files as a player does: the fixed header, the block table, the sparse ranges,
// the variable headers, then the frames, each zstd block decompressed on its own. Every length
// is checked against the file before it is used.
#include <zstd.h>

#include <stdexcept>

#include "lights/fseq.hpp"

namespace lights {
namespace {

// Goes from the highest byte down, so the bytes 10 27 (hex) read as 0x2710, 10000. It checks no
// bounds itself: the caller must know that at + bytes lies within b.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

}  // namespace

// Throws std::runtime_error with the shown name in front of each message. The result holds the
// stored channels only; with sparse ranges the frames are not spread out to their full width.
fseq_file read_fseq(std::span<const std::uint8_t> b, const std::string& shown) {
    const auto bad = [&](const std::string& what) { return std::runtime_error(shown + ": " + what); };
    if (b.size() < 32 || b[0] != 'P' || b[1] != 'S' || b[2] != 'E' || b[3] != 'Q')
        throw bad("not an FSEQ file (no PSEQ header)");
    if (b[7] != 2) throw bad("FSEQ version " + std::to_string(b[7]) + "." + std::to_string(b[6]) + ", not 2");
    fseq_file f;
    const std::size_t offset = le(b, 4, 2), variable_start = le(b, 8, 2);
    f.channels = le(b, 10, 4);
    f.frames = le(b, 14, 4);
    f.step_ms = b[18];
    f.compression = b[20] & 0x0f;
    // A 12-bit block count: the low byte is in 21 and the upper four bits share byte 20 with the
    // compression.
    const std::size_t blocks = b[21] | static_cast<std::size_t>(b[20] >> 4) << 8, ranges = b[22];
    f.id = le(b, 24, 4) | std::uint64_t{le(b, 28, 4)} << 32;
    // The tables must end exactly where the variable headers start, and that must lie before the
    // data offset and within the file. The unchecked reads of both tables and the subtraction
    // b.size() - offset below rely on this.
    if (variable_start != 32 + 8 * blocks + 6 * ranges || offset < variable_start || offset > b.size())
        throw bad("header lengths do not agree (data at " + std::to_string(offset) + ", variable headers at " +
                  std::to_string(variable_start) + ")");
    for (std::size_t i = 0; i < blocks; ++i) f.blocks.emplace_back(le(b, 32 + 8 * i, 4), le(b, 36 + 8 * i, 4));
    for (std::size_t i = 0; i < ranges; ++i)
        f.ranges.push_back({le(b, 32 + 8 * blocks + 6 * i, 3), le(b, 35 + 8 * blocks + 6 * i, 3)});
    for (std::size_t at = variable_start; at + 4 <= offset;) {
        const std::size_t n = le(b, at, 2);
        // A length counts its own four bytes of length and code, so a smaller one cannot be a
        // header. Stopping here also means at moves on with each pass.
        if (n < 4) break;  // padding
        if (at + n > offset) throw bad("a variable header runs past the data offset");
        // The text keeps what the length covers, including the NUL the writer counts in: "abc" is
        // stored with length 8 and read back as four bytes.
        f.variable.emplace_back(std::string(b.begin() + at + 2, b.begin() + at + 4),
                                std::string(b.begin() + at + 4, b.begin() + at + n));
        at += n;
    }
    const std::size_t size = std::size_t{f.channels} * f.frames;
    if (f.compression == 0) {
        if (b.size() - offset < size) throw bad("shorter than its frames");
        f.data.assign(b.begin() + offset, b.begin() + offset + size);
        return f;
    }
    if (f.compression != 1) throw bad("compression " + std::to_string(f.compression) + " is not zstd");
    f.data.resize(size);
    std::size_t at = offset, out = 0;
    for (std::size_t i = 0; i < f.blocks.size(); ++i) {
        const auto [first, bytes] = f.blocks[i];
        const std::size_t end = i + 1 < f.blocks.size() ? f.blocks[i + 1].first : f.frames;
        // A block must start at the frame where the one before it ended, so first times channels
        // equals the bytes already produced. The size is compared with what is left of the file,
        // as at never passes its end.
        if (first * std::size_t{f.channels} != out || end < first || bytes > b.size() - at)
            throw bad("block " + std::to_string(i) + " does not follow on");
        const std::size_t want = (end - first) * std::size_t{f.channels};
        const std::size_t got = ZSTD_decompress(f.data.data() + out, want, b.data() + at, bytes);
        if (ZSTD_isError(got) || got != want) throw bad("block " + std::to_string(i) + " does not decompress");
        at += bytes;
        out += want;
    }
    // The last block runs to the header's frame count, so this is met when there are frames but no
    // blocks at all.
    if (out != size) throw bad("its blocks hold fewer frames than its header says");
    return f;
}

}  // namespace lights
