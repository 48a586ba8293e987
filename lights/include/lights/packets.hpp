// The packets of one frame for each protocol, behind one interface: DDP, E1.31 (sACN) and
// Art-Net ArtDmx with their sync packets, to their byte layouts. Encoders own their packet buffers, sized when made, so a
// frame only rewrites bytes; where the packets go is the sender's matter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lights/lights_file.hpp"

namespace lights {

// One datagram: its bytes and, for E1.31 multicast, the universe whose group it goes to (0: the
// output's host).
struct packet {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int multicast_universe = 0;
};

class encoder {
public:
    virtual ~encoder() = default;
    // The packets carrying one frame of `channels` (the output's channels() bytes), valid until
    // the next call, the sync packet (E1.31, ArtSync) last. Advances the sequence numbers. Never
    // allocates.
    virtual std::span<const packet> encode(std::span<const std::uint8_t> channels) noexcept = 0;
    // What to send once when the show ends (E1.31: stream-terminated packets), or nothing.
    virtual std::span<const packet> terminate() noexcept { return {}; }
    virtual std::size_t max_packets() const noexcept = 0;  // the most one call returns
};

// The encoder for `o`, sized for its pixel count. `o` must be sendable (require_sendable).
std::unique_ptr<encoder> make_encoder(const output_desc& o);

// Protocol constants the tests and the senders share.
inline constexpr std::size_t ddp_header = 10;
inline constexpr std::size_t ddp_max_data = 1440;  // 480 RGB pixels
inline constexpr std::size_t e131_header = 126;
inline constexpr std::size_t artnet_header = 18;
inline constexpr std::size_t e131_sync_size = 49;    // a universe synchronization packet
inline constexpr std::size_t artnet_sync_size = 14;  // ArtSync
inline constexpr int e131_priority = 100;
inline constexpr int e131_terminate_count = 3;

// The fixed CID of an E1.31 output: a version-5 style UUID from the output's place and target,
// so a restarted show is the same source to its receivers.
std::array<std::uint8_t, 16> e131_cid(const output_desc& o);

}  // namespace lights
