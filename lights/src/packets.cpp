// DDP, E1.31 and Art-Net ArtDmx packets. Headers are written once when an encoder is made; a
// frame writes the sequence numbers and copies the channels in. Byte orders: DDP and E1.31
// big-endian throughout; Art-Net's OpCode and Port-Address little-endian, its length big-endian.
#include "lights/packets.hpp"

#include <algorithm>
#include <cstring>

namespace lights {
namespace {

void put16(std::uint8_t* p, std::size_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::size_t v) noexcept {
    put16(p, v >> 16);
    put16(p + 2, v & 0xffff);
}

std::size_t universe_count(const output_desc& o) {
    const std::int64_t n = o.pixel_count();
    return n == 0 ? 1 : static_cast<std::size_t>((n - 1) / pixels_per_universe + 1);
}

// Channels of universe u (from 0) of an output of `total` channels: 510 each, the last fewer.
std::span<const std::uint8_t> universe_slice(std::span<const std::uint8_t> channels, std::size_t u) noexcept {
    constexpr std::size_t per = 3 * pixels_per_universe;
    const std::size_t from = std::min(channels.size(), u * per);
    return channels.subspan(from, std::min(per, channels.size() - from));
}

// DDP: the frame's bytes in packets of at most 1440, push on the last, one sequence for all.
class ddp_encoder final : public encoder {
public:
    explicit ddp_encoder(const output_desc& o) {
        const std::size_t bytes = static_cast<std::size_t>(3 * o.pixel_count());
        const std::size_t n = std::max<std::size_t>(1, (bytes + ddp_max_data - 1) / ddp_max_data);
        buffers_.resize(n);
        packets_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t offset = i * ddp_max_data;
            const std::size_t length = std::min(ddp_max_data, bytes - std::min(bytes, offset));
            auto& b = buffers_[i];
            b.assign(ddp_header + length, 0);
            b[0] = 0x40 | (i + 1 == n ? 0x01 : 0x00);  // version 1, push on the last
            b[2] = 0x0b;                               // RGB, 8 bits a channel
            b[3] = 0x01;                               // the default output
            put32(&b[4], offset);
            put16(&b[8], length);
            packets_[i] = {b.data(), b.size(), 0};
        }
    }

    std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept override {
        sequence_ = sequence_ % 15 + 1;  // 1..15; 0 would mean "not used"
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            auto& b = buffers_[i];
            b[1] = sequence_;
            const std::size_t offset = i * ddp_max_data;
            std::memcpy(b.data() + ddp_header, channels.data() + offset, b.size() - ddp_header);
        }
        return packets_;
    }
    std::size_t max_packets() const noexcept override { return packets_.size(); }

private:
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<packet> packets_;
    std::uint8_t sequence_ = 0;
};

// E1.31: one data packet per universe, each with its own sequence number.
class e131_encoder final : public encoder {
public:
    explicit e131_encoder(const output_desc& o) : multicast_(o.host.empty()) {
        const auto cid = e131_cid(o);
        const std::size_t n = universe_count(o);
        const std::size_t total = static_cast<std::size_t>(3 * o.pixel_count());
        buffers_.resize(n);
        packets_.resize(n);
        sequence_.assign(n, 0);
        for (std::size_t u = 0; u < n; ++u) {
            const std::size_t slots = total == 0 ? 0 : universe_slice_size(total, u);
            const std::size_t size = e131_header + slots;
            auto& b = buffers_[u];
            b.assign(size, 0);
            put16(&b[0], 0x0010);  // preamble size
            put16(&b[2], 0x0000);  // postamble size
            std::memcpy(&b[4], "ASC-E1.17\0\0\0", 12);
            put16(&b[16], 0x7000 | (size - 16));
            put32(&b[18], 0x00000004);  // root vector: E1.31 data
            std::memcpy(&b[22], cid.data(), 16);
            put16(&b[38], 0x7000 | (size - 38));
            put32(&b[40], 0x00000002);            // framing vector: DMP data
            std::memcpy(&b[44], "lightshow", 9);  // source name, NUL-padded to 64
            b[108] = e131_priority;
            put16(&b[109], 0);  // no synchronization universe
            b[112] = 0;         // options
            const int universe = o.universe + static_cast<int>(u);
            put16(&b[113], static_cast<std::size_t>(universe));
            put16(&b[115], 0x7000 | (size - 115));
            b[117] = 0x02;              // DMP set property
            b[118] = 0xa1;              // address and data type
            put16(&b[119], 0x0000);     // first property address
            put16(&b[121], 0x0001);     // address increment
            put16(&b[123], 1 + slots);  // start code and slots
            b[125] = 0x00;              // start code: dimmer data
            packets_[u] = {b.data(), b.size(), multicast_ ? universe : 0};
        }
    }

    std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept override {
        for (std::size_t u = 0; u < buffers_.size(); ++u) {
            auto& b = buffers_[u];
            b[111] = ++sequence_[u];
            const auto slice = universe_slice(channels, u);
            std::memcpy(b.data() + e131_header, slice.data(), std::min(slice.size(), b.size() - e131_header));
        }
        return packets_;
    }

    // The last frame again with the stream-terminated option, the given number of times a
    // universe, each a sequence number further.
    std::span<const packet> terminate() noexcept override {
        terminated_.clear();
        for (int k = 0; k < e131_terminate_count; ++k)
            for (std::size_t u = 0; u < buffers_.size(); ++u) terminated_.push_back(u);
        stop_.resize(terminated_.size());
        stop_packets_.resize(terminated_.size());
        for (std::size_t i = 0; i < terminated_.size(); ++i) {
            const std::size_t u = terminated_[i];
            stop_[i] = buffers_[u];
            stop_[i][111] = ++sequence_[u];
            stop_[i][112] = 0x40;  // stream terminated
            stop_packets_[i] = {stop_[i].data(), stop_[i].size(), packets_[u].multicast_universe};
        }
        return stop_packets_;
    }

    std::size_t max_packets() const noexcept override { return packets_.size() * e131_terminate_count; }

private:
    static std::size_t universe_slice_size(std::size_t total, std::size_t u) {
        constexpr std::size_t per = 3 * pixels_per_universe;
        return std::min(per, total - std::min(total, u * per));
    }

    bool multicast_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<packet> packets_;
    std::vector<std::uint8_t> sequence_;
    std::vector<std::size_t> terminated_;
    std::vector<std::vector<std::uint8_t>> stop_;
    std::vector<packet> stop_packets_;
};

// Art-Net ArtDmx: one packet per universe (Port-Address), even lengths, sequence 1..255.
class artnet_encoder final : public encoder {
public:
    explicit artnet_encoder(const output_desc& o) {
        const std::size_t n = universe_count(o);
        const std::size_t total = static_cast<std::size_t>(3 * o.pixel_count());
        buffers_.resize(n);
        packets_.resize(n);
        for (std::size_t u = 0; u < n; ++u) {
            constexpr std::size_t per = 3 * pixels_per_universe;
            const std::size_t slots = std::min(per, total - std::min(total, u * per));
            const std::size_t length = std::max<std::size_t>(2, slots + (slots & 1));  // even, at least 2
            auto& b = buffers_[u];
            b.assign(artnet_header + length, 0);
            std::memcpy(&b[0], "Art-Net\0", 8);
            b[8] = 0x00;  // OpCode 0x5000, little-endian
            b[9] = 0x50;
            put16(&b[10], 14);  // protocol version
            b[13] = 0;          // physical port
            const int address = o.universe + static_cast<int>(u);
            b[14] = static_cast<std::uint8_t>(address & 0xff);  // Port-Address, little-endian
            b[15] = static_cast<std::uint8_t>((address >> 8) & 0x7f);
            put16(&b[16], length);
            packets_[u] = {b.data(), b.size(), 0};
            slots_.push_back(slots);
        }
    }

    std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept override {
        sequence_ = static_cast<std::uint8_t>(sequence_ % 255 + 1);  // 1..255; 0 turns sequencing off
        for (std::size_t u = 0; u < buffers_.size(); ++u) {
            auto& b = buffers_[u];
            b[12] = sequence_;
            std::memcpy(b.data() + artnet_header, universe_slice(channels, u).data(), slots_[u]);
        }
        return packets_;
    }
    std::size_t max_packets() const noexcept override { return packets_.size(); }

private:
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<packet> packets_;
    std::vector<std::size_t> slots_;
    std::uint8_t sequence_ = 0;
};

}  // namespace

std::array<std::uint8_t, 16> e131_cid(const output_desc& o) {
    // Two 64-bit FNV-1a style hashes of the output's place and target, then the UUID's version
    // and variant bits.
    const std::string key =
        "lightshow e131 " + o.path + " " + o.host + " " + std::to_string(o.port) + " " + std::to_string(o.universe);
    std::array<std::uint8_t, 16> id{};
    for (int half = 0; half < 2; ++half) {
        std::uint64_t h = 0xcbf29ce484222325ull ^ static_cast<std::uint64_t>(half + 1) * 0x9e3779b97f4a7c15ull;
        for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
        h ^= h >> 29;
        for (int i = 0; i < 8; ++i)
            id[static_cast<std::size_t>(half * 8 + i)] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x50);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
    return id;
}

std::unique_ptr<encoder> make_encoder(const output_desc& o) {
    switch (o.protocol) {
        case protocol::ddp:
            return std::make_unique<ddp_encoder>(o);
        case protocol::e131:
            return std::make_unique<e131_encoder>(o);
        case protocol::artnet:
            return std::make_unique<artnet_encoder>(o);
    }
    return nullptr;
}

}  // namespace lights
