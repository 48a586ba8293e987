// GIF's variable-width LZW: codes start one bit wider than the 8-bit indices, grow to 12 bits as
// the table fills, and a clear code starts a fresh table once all 4096 codes are taken. Codes are
// packed least significant bit first and cut into sub-blocks of up to 255 bytes.
#include "files/gif_lzw.hpp"

#include <algorithm>

namespace render::detail {
namespace {

constexpr int min_code_size = 8;
constexpr std::uint32_t clear_code = 1u << min_code_size;  // 256
constexpr std::uint32_t end_code = clear_code + 1;         // 257
constexpr std::uint32_t max_code = 4095;                   // the table is full at this code

// Packs codes into bytes and the bytes into sub-blocks, straight onto `out`.
class bit_writer {
public:
    explicit bit_writer(std::vector<std::uint8_t>& out) : out_(out) { start_block(); }
    void put(std::uint32_t code, int width) {
        bits_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void finish() {
        if (count_ > 0) byte(static_cast<std::uint8_t>(bits_));
        out_.push_back(0);  // block terminator
    }

private:
    void start_block() {
        block_ = out_.size();
        out_.push_back(0);
    }
    void byte(std::uint8_t b) {
        if (out_[block_] == 255) start_block();
        out_.push_back(b);
        ++out_[block_];
    }
    std::vector<std::uint8_t>& out_;
    std::size_t block_ = 0;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

}  // namespace

gif_lzw::gif_lzw() : keys_(std::size_t{1} << table_bits), codes_(keys_.size()) {}

void gif_lzw::compress(const std::uint8_t* indices, std::size_t count, std::vector<std::uint8_t>& out) {
    out.push_back(min_code_size);
    bit_writer bits(out);
    const std::size_t mask = keys_.size() - 1;
    int width = min_code_size + 1;
    std::uint32_t next = end_code + 1;  // the next free code
    const auto reset = [&] {
        std::fill(keys_.begin(), keys_.end(), 0u);
        width = min_code_size + 1;
        next = end_code + 1;
    };
    // The decoder adds a code one step after this does (it needs the next string's first index),
    // and reads wider codes from the moment its next free code no longer fits: so codes widen
    // here once `next` has passed 2^width, and the last code is followed by the end code at the
    // width the decoder will have reached by then.
    const auto widen_past = [&](std::uint32_t n) {
        if (n > (1u << width) && width < 12) ++width;
    };

    reset();
    bits.put(clear_code, width);
    if (count > 0) {
        std::uint32_t current = indices[0];
        bool after_clear = true;  // the decoder adds no code for the first one after a clear
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint32_t k = indices[i];
            const std::uint32_t key = (current << 8 | k) + 1;
            std::size_t at = (key * 0x9e3779b1u) >> (32 - table_bits);
            while (keys_[at] != 0 && keys_[at] != key) at = (at + 1) & mask;
            if (keys_[at] == key) {
                current = codes_[at];
                continue;
            }
            bits.put(current, width);
            after_clear = false;
            if (next < max_code) {
                keys_[at] = key;
                codes_[at] = static_cast<std::uint16_t>(next++);
                widen_past(next);
            } else {
                // The table is full: start afresh (code 4095 is left unused, as decoders expect).
                bits.put(clear_code, width);
                reset();
                after_clear = true;
            }
            current = k;
        }
        bits.put(current, width);
        if (!after_clear) widen_past(next + 1);
    }
    bits.put(end_code, width);
    bits.finish();
}

}  // namespace render::detail
