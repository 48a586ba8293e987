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

// Copies universe u's channels into its slots (payload `slots` bytes from the data start).
void fill_universe(std::uint8_t* slots, const universe_part& p, std::span<const std::uint8_t> channels) noexcept {
    if (p.first < channels.size())
        std::memcpy(slots + p.slot, channels.data() + p.first, std::min(p.count, channels.size() - p.first));
}

// Slots a universe's packet carries: up to its last channel in use (none for an empty output).
std::size_t used_slots(const universe_part& p) noexcept { return p.count == 0 ? 0 : p.slot + p.count; }

// DDP: the frame's bytes in packets of at most 1440, push on the last, one sequence for all.
class ddp_encoder final : public encoder {
public:
    // Only the packets whose bytes some range maps: DDP addresses by offset, so pixels no range
    // covers need no packet (one light at the last of 2^20 pixels is one packet, not 2,185).
    explicit ddp_encoder(const output_desc& o) {
        const auto bytes = static_cast<std::size_t>(o.channels());
        const std::size_t blocks = (bytes + ddp_max_data - 1) / ddp_max_data;  // none for 0 pixels
        std::vector<bool> mapped(blocks, false);
        const auto per = static_cast<std::size_t>(o.channels_per_pixel);
        for (const pixel_range& r : o.pixels)
            for (std::size_t k = static_cast<std::size_t>(r.start) * per / ddp_max_data,
                             last = (static_cast<std::size_t>(r.last_pixel()) + 1) * per - 1;
                 k <= last / ddp_max_data && k < blocks; ++k)
                mapped[k] = true;
        for (std::size_t i = 0; i < blocks; ++i)
            if (mapped[i]) offsets_.push_back(i * ddp_max_data);
        const std::size_t n = offsets_.size();
        buffers_.resize(n);
        packets_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t offset = offsets_[i];
            const std::size_t length = std::min(ddp_max_data, bytes - std::min(bytes, offset));
            // Push on the last packet only: the one that reaches the frame's last mapped byte, also
            // when the frame is an exact multiple of a packet (then no empty packet follows).
            auto& b = buffers_[i];
            b.assign(ddp_header + length, 0);
            b[0] = 0x40 | (i + 1 == n ? 0x01 : 0x00);        // version 1, push on the last
            b[2] = o.channels_per_pixel == 4 ? 0x1b : 0x0b;  // RGB or RGBW, 8 bits a channel
            b[3] = 0x01;                                     // the default output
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
            std::memcpy(b.data() + ddp_header, channels.data() + offsets_[i], b.size() - ddp_header);
        }
        return packets_;
    }
    std::size_t max_packets() const noexcept override { return packets_.size(); }

private:
    std::vector<std::size_t> offsets_;  // of each packet's first byte in the frame
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<packet> packets_;
    std::uint8_t sequence_ = 0;
};

// E1.31: one data packet per universe, each with its own sequence number; with sync, every data
// packet names the sync universe and one synchronization packet follows the frame's data.
class e131_encoder final : public encoder {
public:
    explicit e131_encoder(const output_desc& o) : multicast_(o.host.empty()), sync_(o.sync ? o.sync_universe : 0) {
        const auto cid = e131_cid(o);
        const auto n = static_cast<std::size_t>(o.universes());
        buffers_.resize(n);
        packets_.resize(n + (sync_ ? 1 : 0));
        sequence_.assign(n, 0);
        for (std::size_t u = 0; u < n; ++u) {
            parts_.push_back(part_of_universe(o, static_cast<std::int64_t>(u)));
            const int universe = o.universe + static_cast<int>(u);
            auto& b = buffers_[u];
            data_packet(b, cid, universe, used_slots(parts_[u]));
            packets_[u] = {b.data(), b.size(), multicast_ ? universe : 0};
        }
        if (sync_) {
            sync_packet_.assign(e131_sync_size, 0);
            root_layer(sync_packet_, cid, 0x00000008);  // extended: synchronization
            auto& b = sync_packet_;
            put16(&b[38], 0x7000 | (e131_sync_size - 38));
            put32(&b[40], 0x00000001);  // framing vector: synchronization
            put16(&b[45], static_cast<std::size_t>(sync_));
            packets_[n] = {b.data(), b.size(), multicast_ ? sync_ : 0};
        }
    }

    std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept override {
        for (std::size_t u = 0; u < buffers_.size(); ++u) {
            auto& b = buffers_[u];
            b[111] = ++sequence_[u];
            fill_universe(b.data() + e131_header, parts_[u], channels);
        }
        if (sync_) sync_packet_[44] = ++sync_sequence_;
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

    std::size_t max_packets() const noexcept override {
        return std::max(packets_.size(), buffers_.size() * e131_terminate_count);
    }

private:
    // The root layer every E1.31 packet starts with, for a packet of b.size() bytes.
    static void root_layer(std::vector<std::uint8_t>& b, const std::array<std::uint8_t, 16>& cid, std::size_t vector) {
        put16(&b[0], 0x0010);  // preamble size
        put16(&b[2], 0x0000);  // postamble size
        std::memcpy(&b[4], "ASC-E1.17\0\0\0", 12);
        put16(&b[16], 0x7000 | (b.size() - 16));
        put32(&b[18], vector);
        std::memcpy(&b[22], cid.data(), 16);
    }

    void data_packet(std::vector<std::uint8_t>& b, const std::array<std::uint8_t, 16>& cid, int universe,
                     std::size_t slots) const {
        const std::size_t size = e131_header + slots;
        b.assign(size, 0);
        root_layer(b, cid, 0x00000004);  // E1.31 data
        put16(&b[38], 0x7000 | (size - 38));
        put32(&b[40], 0x00000002);            // framing vector: DMP data
        std::memcpy(&b[44], "lightshow", 9);  // source name, NUL-padded to 64
        b[108] = e131_priority;
        put16(&b[109], static_cast<std::size_t>(sync_));  // the sync universe, 0 for none
        b[112] = 0;                                       // options
        put16(&b[113], static_cast<std::size_t>(universe));
        put16(&b[115], 0x7000 | (size - 115));
        b[117] = 0x02;              // DMP set property
        b[118] = 0xa1;              // address and data type
        put16(&b[119], 0x0000);     // first property address
        put16(&b[121], 0x0001);     // address increment
        put16(&b[123], 1 + slots);  // start code and slots
        b[125] = 0x00;              // start code: dimmer data
    }

    bool multicast_;
    int sync_;
    std::vector<universe_part> parts_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::uint8_t> sync_packet_;
    std::vector<packet> packets_;
    std::vector<std::uint8_t> sequence_;
    std::uint8_t sync_sequence_ = 0;
    std::vector<std::size_t> terminated_;
    std::vector<std::vector<std::uint8_t>> stop_;
    std::vector<packet> stop_packets_;
};

// Art-Net ArtDmx: one packet per universe (Port-Address), even lengths, a sequence 1..255 per
// universe; with sync, an ArtSync after the frame's ArtDmx packets.
class artnet_encoder final : public encoder {
public:
    explicit artnet_encoder(const output_desc& o) {
        const auto n = static_cast<std::size_t>(o.universes());
        buffers_.resize(n);
        packets_.resize(n + (o.sync ? 1 : 0));
        sequence_.assign(n, 0);
        for (std::size_t u = 0; u < n; ++u) {
            parts_.push_back(part_of_universe(o, static_cast<std::int64_t>(u)));
            const std::size_t slots = used_slots(parts_[u]);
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
        }
        if (o.sync) {
            std::memcpy(sync_.data(), "Art-Net\0", 8);
            sync_[8] = 0x00;  // OpCode 0x5200, little-endian
            sync_[9] = 0x52;
            put16(&sync_[10], 14);  // protocol version; Aux1 and Aux2 stay 0
            packets_[n] = {sync_.data(), sync_.size(), 0};
        }
    }

    std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept override {
        for (std::size_t u = 0; u < buffers_.size(); ++u) {
            auto& b = buffers_[u];
            sequence_[u] = static_cast<std::uint8_t>(sequence_[u] % 255 + 1);  // 1..255; 0 turns sequencing off
            b[12] = sequence_[u];
            fill_universe(b.data() + artnet_header, parts_[u], channels);
        }
        return packets_;
    }
    std::size_t max_packets() const noexcept override { return packets_.size(); }

private:
    std::vector<universe_part> parts_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::array<std::uint8_t, artnet_sync_size> sync_{};
    std::vector<packet> packets_;
    std::vector<std::uint8_t> sequence_;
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
