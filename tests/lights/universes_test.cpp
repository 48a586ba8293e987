// How an output's channels reach the wire: universes with a start channel and a universe size,
// E1.31 universe synchronization and ArtSync after each frame's data, RGBW pixels with their
// white, and DDP's push exactly once a frame, on its last packet, as a receiver on the loopback
// sees it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/errors.hpp"
#include "engine/scene.hpp"
#include "lights/lights_file.hpp"
#include "lights/packets.hpp"
#include "lights/pixels.hpp"
#include "lights/sender.hpp"
#include "support/scenes.hpp"

namespace {

using lights::parse_lights;

// The shift binds tighter than the `|`, so the first byte becomes the high half: bytes 0x70 0x21
// read as 0x7021.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Widens the high half to 32 unsigned bits before shifting, so a first byte of 0x80 or more does
// not run into the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }

// Builds a one-output lights file around `members` and returns the parsed output. `to` is
// inclusive, so `pixels - 1` gives exactly `pixels` pixels. `members` must not be empty, because a
// comma is written before it.
lights::output_desc output(const std::string& members, int pixels) {
    return parse_lights("l.json", R"({"outputs": [{"pixels": [{"lights": "a", "to": )" + std::to_string(pixels - 1) +
                                      "}], " + members + "}]}")
        .outputs[0];
}

// Gives the loader's message, or "(loaded)" when nothing was thrown, so a text accepted by mistake
// shows up in the failed comparison. An exception of another type is not caught here and fails the
// test.
std::string load_message(const std::string& text) {
    try {
        parse_lights("l.json", text);
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(Universes, StartChannelAndUniverseSizePlaceEveryChannel) {
    // The slot counts follow from channels plus offset. 171 RGB pixels are 513 channels, one more
    // than 512. With 510 a universe and start channel 4, the first universe has room for 507 of
    // 510 channels and 3 go on to the next. Starting at 512 leaves room for one channel of three.
    // The last case ends at slot 99 + 30 = 129 and, filling one universe, gets no sync packet
    // although sync is not turned off.
    const struct {
        const char* members;
        int pixels;
        std::vector<std::size_t> slots;  // each universe packet's slot count
        std::size_t first_slot;          // where channel 0 lies in the first universe
    } cases[] = {
        {R"("protocol": "e131", "host": "h", "sync": false)", 171, {512, 1}, 0},  // 512 a universe by default
        {R"("protocol": "e131", "host": "h", "sync": false, "channels_per_universe": 510)", 171, {510, 3}, 0},
        {R"("protocol": "e131", "host": "h", "sync": false, "channels_per_universe": 510, "start_channel": 4)",
         170,
         {510, 3},
         3},
        {R"("protocol": "e131", "host": "h", "sync": false, "start_channel": 512)", 1, {512, 2}, 511},
        {R"("protocol": "artnet", "host": "h", "sync": false, "start_channel": 10, "color_order": "RGBW")",
         127,
         {512, 6},
         9},  // 508 channels from slot 9: 503 fit, 5 more, padded to even
        {R"("protocol": "e131", "host": "h", "start_channel": 100)", 10, {129}, 99},
    };
    for (const auto& c : cases) {
        const auto o = output(c.members, c.pixels);
        std::vector<std::uint8_t> ch(static_cast<std::size_t>(o.channels()));
        // Values run from 1 to 251 and are never 0, so a channel cannot be mistaken for padding.
        // The cycle does not divide 510 or 512, so a universe repeated or swapped with its
        // neighbour also shows.
        for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = static_cast<std::uint8_t>(i % 251 + 1);
        const auto enc = lights::make_encoder(o);
        const auto ps = enc->encode(ch);
        const std::size_t header = o.protocol == lights::protocol::e131 ? lights::e131_header : lights::artnet_header;
        // Must be fatal: the loop below indexes `c.slots` by packet number.
        ASSERT_EQ(ps.size(), c.slots.size()) << c.members;
        // Reading the universes back in order gives the channels, and nothing but zeros around them.
        std::vector<std::uint8_t> back;
        for (std::size_t u = 0; u < ps.size(); ++u) {
            EXPECT_EQ(ps[u].size - header, c.slots[u]) << c.members << " universe " << u;
            const std::uint8_t* d = ps[u].data + header;
            // Only the first universe is shifted by the start channel; later ones carry on from
            // their slot 0.
            const std::size_t from = u == 0 ? c.first_slot : 0;
            for (std::size_t k = 0; k < from; ++k) EXPECT_EQ(d[k], 0) << c.members;
            back.insert(back.end(), d + from, d + ps[u].size - header);
        }
        while (back.size() > ch.size() && back.back() == 0) back.pop_back();  // Art-Net's pad
        // Comparing the joined universes with the input catches a lost, doubled or misplaced
        // channel, which the slot counts alone would miss.
        EXPECT_EQ(back, ch) << c.members;
    }
}

TEST(Universes, SyncPacketsFollowEachFramesDataWhenAnOutputSpansUniverses) {
    // 400 RGB pixels are 1200 channels, which fill two universes of 512 and put 176 in a third.
    std::vector<std::uint8_t> ch(3 * 400, 7);
    // E1.31: on by default over several universes, naming the first; its own sequence.
    const auto e = output(R"("protocol": "e131", "universe": 20)", 400);
    EXPECT_TRUE(e.sync);
    EXPECT_EQ(e.sync_universe, 20);
    const auto enc = lights::make_encoder(e);
    // One encoder serves all three frames, because the sequence number it keeps between calls is
    // part of what is tested.
    for (int frame = 1; frame <= 3; ++frame) {
        const auto ps = enc->encode(ch);
        ASSERT_EQ(ps.size(), 4u);  // three universes, then sync
        for (std::size_t u = 0; u < 3; ++u) EXPECT_EQ(be16(ps[u].data + 109), 20) << "names the sync universe";
        const std::uint8_t* s = ps[3].data;
        ASSERT_EQ(ps[3].size, 49u);
        EXPECT_EQ(std::memcmp(s + 4, "ASC-E1.17\0\0\0", 12), 0);
        // The top four bits are flags and the rest is a length counted from this field to the
        // packet's end: 0x021 is 33, which is 49 - 16. The framing layer's 0x700b below works the
        // same way: 11 is 49 - 38.
        EXPECT_EQ(be16(s + 16), 0x7021);
        EXPECT_EQ(be32(s + 18), 8u);
        EXPECT_EQ(std::memcmp(s + 22, ps[0].data + 22, 16), 0) << "the data packets' CID";
        EXPECT_EQ(be16(s + 38), 0x700b);
        EXPECT_EQ(be32(s + 40), 1u);
        // The sync packet's sequence starts at 1 and goes up by one a frame, not by one for each
        // packet sent.
        EXPECT_EQ(s[44], frame);
        EXPECT_EQ(be16(s + 45), 20);
        EXPECT_EQ(be16(s + 47), 0);
        EXPECT_EQ(ps[3].multicast_universe, 20);  // multicast: to the sync universe's group
    }
    // A sync universe of its own; off when asked; off for one universe unless asked.
    const auto named = output(R"("protocol": "e131", "host": "h", "sync_universe": 999)", 10);
    // Naming a sync universe turns sync on even for 10 pixels, which fit in one universe. Packet 0
    // is then the data and packet 1 the sync.
    EXPECT_TRUE(named.sync);
    const auto named_enc = lights::make_encoder(named);
    EXPECT_EQ(be16(named_enc->encode(std::vector<std::uint8_t>(30))[1].data + 45), 999);
    EXPECT_FALSE(output(R"("protocol": "e131", "sync": false)", 400).sync);
    const auto one = lights::make_encoder(output(R"("protocol": "e131", "host": "h")", 170));
    const auto ops = one->encode(std::vector<std::uint8_t>(510));
    ASSERT_EQ(ops.size(), 1u);
    // A sync address of 0 in a data packet tells the receiver not to wait for a sync packet, so it
    // has to be 0 when none follows.
    EXPECT_EQ(be16(ops[0].data + 109), 0);

    // Art-Net: ArtSync after the ArtDmx packets, each universe with its own sequence.
    const auto a = lights::make_encoder(output(R"("protocol": "artnet", "host": "h")", 400));
    const auto as = a->encode(ch);
    ASSERT_EQ(as.size(), 4u);
    // After the eight-byte name comes the opcode 0x5200, low byte first, then protocol version 14,
    // high byte first, and two zero bytes.
    const std::uint8_t art_sync[14] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x52, 0, 14, 0, 0};
    ASSERT_EQ(as[3].size, 14u);
    EXPECT_EQ(std::memcmp(as[3].data, art_sync, 14), 0);
    // Byte 12 is the ArtDmx sequence. The third universe still has 1 in its first frame; a counter
    // shared between universes would have reached 3.
    EXPECT_EQ(as[2].data[12], 1);
    EXPECT_EQ(lights::make_encoder(output(R"("protocol": "artnet", "host": "h", "sync": true)", 1))
                  ->encode(std::vector<std::uint8_t>(3))
                  .size(),
              2u);
}

TEST(LightsFile, RefusesPixelFormatsAndUniverseSettingsItCannotUse) {
    // Wraps `members` in an otherwise valid E1.31 output, so the setting under test is the only
    // reason to refuse it. The DDP and Art-Net cases below are written out whole, since they need
    // another protocol.
    const auto with = [](const std::string& members) {
        return R"({"outputs": [{"protocol": "e131", "pixels": [{"lights": "a", "to": 2}], )" + members + "}]}";
    };
    // Each message is searched for inside the full error, so text around it does not matter. Start
    // channel 511 with 510 channels a universe is refused although each number is within 1 to 512
    // by itself.
    const struct {
        std::string text, message;
    } cases[] = {
        {with(R"("color_order": "RGBX")"), R"(outputs[0].color_order: unknown colour order "RGBX")"},
        {with(R"("color_order": "RGW")"), R"(outputs[0].color_order: unknown colour order "RGW")"},
        {with(R"("white": "min")"), R"(outputs[0].white: a white channel needs an RGBW colour order)"},
        {with(R"("color_order": "GRBW", "white": "accurate")"),
         R"(outputs[0].white: unknown white "accurate" (known: none, min))"},
        {with(R"("start_channel": 0)"), "outputs[0].start_channel: expected an integer from 1 to 512, got 0"},
        {with(R"("channels_per_universe": 513)"),
         "outputs[0].channels_per_universe: expected an integer from 1 to 512, got 513"},
        {with(R"("channels_per_universe": 510, "start_channel": 511)"),
         "outputs[0].start_channel: start channel 511 is past the 510 channels a universe carries"},
        {with(R"("sync": 1)"), "outputs[0].sync: expected true or false, got 1"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "start_channel": 3, "pixels": []}]})",
         R"(outputs[0]: unknown key "start_channel")"},
        {R"({"outputs": [{"protocol": "artnet", "host": "h", "sync_universe": 3, "pixels": []}]})",
         R"(outputs[0]: unknown key "sync_universe")"},
    };
    for (const auto& c : cases)
        EXPECT_NE(load_message(c.text).find(c.message), std::string::npos)
            << c.text << "\n  gave: " << load_message(c.text) << "\n  want: " << c.message;

    // Pixels cut in two by a universe size meant for whole pixels are told by check_lights.
    engine::build b;
    // With 510 slots, start channel 2 leaves 509, which is 169 RGB pixels and 2 slots over, so a
    // pixel is cut. Four-channel pixels leave 2 over as well. Start channel 4 leaves 507, exactly
    // 169 pixels, so the third output must bring no message. The fourth parses, and its sync
    // universe is refused only by the check.
    const auto f = parse_lights("l.json", R"({"outputs": [
        {"protocol": "e131", "channels_per_universe": 510, "start_channel": 2, "pixels": [{"lights": "a", "to": 199}]},
        {"protocol": "e131", "channels_per_universe": 510, "color_order": "RGBW", "pixels": [{"lights": "a", "to": 199}]},
        {"protocol": "e131", "channels_per_universe": 510, "start_channel": 4, "pixels": [{"lights": "a", "to": 199}]},
        {"protocol": "e131", "sync_universe": 64000, "pixels": [{"lights": "a", "to": 1}]}]})");
    // The build is empty, so messages that no scene has the lights are expected here and are
    // dropped before comparing.
    std::vector<std::string> told;
    for (const auto& m : lights::check_lights(f, b))
        if (m.find("no scene") == std::string::npos) told.push_back(m);
    // The order counts: the range error of the last output comes before the crossing messages of
    // the first two.
    const std::vector<std::string> want = {
        "l.json: outputs[3].sync_universe: universe 64000 is out of range (E1.31 universes are 1 to 63999)",
        "l.json: outputs[0]: pixels of 3 channels cross from one universe to the next (start_channel 2, "
        "channels_per_universe 510)",
        "l.json: outputs[1]: pixels of 4 channels cross from one universe to the next (start_channel 1, "
        "channels_per_universe 510)",
    };
    EXPECT_EQ(told, want);
}

TEST(PixelMap, RgbwPixelsTakeTheirWhiteFromTheCommonPartOrLeaveItDark) {
    // A single scene with one drawable object, `a0`, is what index 0 of the lights named "a"
    // resolves to.
    engine::build b;
    engine::scene_desc s;
    engine::object_desc o;
    o.name = "a0";
    o.renderer = engine::renderer_desc{};
    s.objects.push_back(o);
    b.scenes.push_back(s);
    // Gamma 1 keeps the output bytes proportional to the colours, so the expected values can be
    // worked out by hand.
    const auto f = parse_lights("l.json", R"({"outputs": [
        {"protocol": "ddp", "host": "h", "color_order": "GRBW", "white": "min", "gamma": 1,
         "pixels": [{"lights": "a", "to": 0, "color": [200, 120, 60]}]},
        {"protocol": "ddp", "host": "h", "color_order": "WRGB", "gamma": 1, "pixels": [{"lights": "a", "to": 0, "start": 1, "color": [200, 120, 60]}]},
        {"protocol": "ddp", "host": "h", "color_order": "BGR", "gamma": 1, "pixels": [{"lights": "a", "to": 0, "color": [200, 120, 60]}]}]})");
    const lights::pixel_map map(f, b);
    // The second output's range starts at pixel 1, so it has two pixels of four channels, the
    // first of them covered by no range.
    ASSERT_EQ(map.channels(), 4u + 8u + 3u);
    test_support::recording_host host;
    engine::scene sc(b.scenes[0], 0, host);
    // A white tint at half alpha halves the configured colour, so (200, 120, 60) becomes (100, 60,
    // 30) in all three outputs.
    sc.find("a0")->sprite_renderer()->set_tint({1, 1, 1, 0.5f});
    std::vector<std::uint8_t> out(map.channels());
    map.fill(sc, out);
    const std::vector<std::uint8_t> want = {
        30, 70,  0,   30,  // min: (100, 60, 30) less white 30, in G R B W
        0,  0,   0,   0,   // pixel 0 of the second output: no range
        0,  100, 60,  30,  // none: white dark, W R G B
        30, 60,  100,      // RGB orders as before
    };
    EXPECT_EQ(out, want);
    const auto ddp = lights::make_encoder(f.outputs[0]);
    // The map lays the outputs end to end in file order, so the first output's single RGBW pixel
    // is the first four bytes.
    const auto d = ddp->encode(std::span<const std::uint8_t>(out).first(4));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].data[2], 0x1b);  // DDP's RGBW data type
}

// A DDP frame as a receiver sees it: what is wrong with it, or nothing.
std::optional<std::string> ddp_frame_problem(const std::vector<std::vector<std::uint8_t>>& frame, std::size_t bytes,
                                             int sequence) {
    // The payload bytes seen so far, which is also the offset the next packet must state. A gap,
    // an overlap or a swapped pair of packets breaks the match.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const auto& p = frame[i];
        const std::string at = "packet " + std::to_string(i) + ": ";
        // Ten bytes is the whole DDP header; the reads below rely on this check.
        if (p.size() < 10) return at + "too short";
        const bool last = i + 1 == frame.size();
        // 0x40 is the protocol version and 0x01 the push bit. Comparing the whole byte also
        // refuses any other flag.
        if (p[0] != (last ? 0x41 : 0x40)) return at + (last ? "no push on the last" : "push before the last");
        if ((p[1] & 0x0f) != sequence) return at + "sequence " + std::to_string(p[1] & 0x0f);
        if (be32(&p[4]) != offset) return at + "offset " + std::to_string(be32(&p[4]));
        // The stated length must equal the bytes that follow the header, be at most 1440 (480 RGB
        // pixels), and not be zero.
        if (be16(&p[8]) != p.size() - 10 || p.size() - 10 > 1440 || p.size() == 10) return at + "length";
        offset += p.size() - 10;
    }
    // Catches a frame that is consistent but short, and also one with no packets at all, for which
    // the loop checks nothing.
    if (offset != bytes) return "the frame carries " + std::to_string(offset) + " of " + std::to_string(bytes);
    return std::nullopt;
}

TEST(DdpPush, ExactlyOnceAFrameOnItsLastPacketAtEveryPixelCount) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int big = 16 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // The port stays zero, so the kernel picks a free one at bind; it is read back afterwards and
    // written into the output's settings.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    // The counts lie on and around multiples of 480 pixels, where a packet is exactly full and the
    // choice of the last packet is easiest to get wrong.
    for (const int pixels : {1, 479, 480, 481, 960, 961}) {
        const auto o = output(R"("protocol": "ddp", "host": "127.0.0.1", "port": )" + port, pixels);
        const std::vector<std::uint8_t> ch(static_cast<std::size_t>(o.channels()), 5);
        const int frames = 3;
        {
            // A new sender for each pixel count starts its sequence at 1 again, which the
            // numbering by `seen` below depends on.
            lights::udp_sender s("l.json", o);
            for (int f = 0; f < frames; ++f) s.send(ch);
            // Rounds up to whole packets: 961 pixels are 2883 bytes, so (2883 + 1439) / 1440 gives
            // 3 packets a frame and 9 in all.
            EXPECT_EQ(s.counts().packets, static_cast<std::uint64_t>(frames * ((3 * pixels + 1439) / 1440))) << pixels;
        }
        // What arrived, cut into frames at each push (at most nine packets: the socket holds them).
        std::vector<std::string> problems;
        std::vector<std::vector<std::uint8_t>> frame;
        // Larger than the 1450 bytes of a full packet, so a somewhat oversized one arrives with
        // its excess and is reported, instead of being cut to a valid size.
        std::vector<std::uint8_t> buf(2000);
        int seen = 0;
        pollfd pf{rx, POLLIN, 0};
        // The timeout ends the wait when a push never comes, so a missing one fails the checks
        // below and does not hang the test.
        while (seen < frames && ::poll(&pf, 1, 5000) == 1) {
            const ssize_t n = ::recv(rx, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            frame.emplace_back(buf.begin(), buf.begin() + n);
            if (buf[0] & 0x01) {
                // Counted before the check, so the first frame is expected to carry sequence 1.
                ++seen;
                if (auto bad = ddp_frame_problem(frame, ch.size(), seen)) problems.push_back(*bad);
                frame.clear();
            }
        }
        EXPECT_EQ(problems, std::vector<std::string>{}) << pixels << " pixels";
        EXPECT_EQ(seen, frames) << pixels << " pixels: frames pushed";
        EXPECT_TRUE(frame.empty()) << pixels << " pixels: packets after the last push";
    }
    // The largest output, 2^20 pixels in 2185 packets, more than a socket's buffer holds at once:
    // its packets as the encoder makes them.
    {
        const auto o = output(R"("protocol": "ddp", "host": "h")", 1 << 20);
        const auto enc = lights::make_encoder(o);
        const std::vector<std::uint8_t> ch(static_cast<std::size_t>(o.channels()), 5);
        // The second frame shows that the offset starts from 0 again while the sequence moves on
        // to 2.
        for (int f = 1; f <= 2; ++f) {
            std::vector<std::vector<std::uint8_t>> frame;
            for (const auto& p : enc->encode(ch)) frame.emplace_back(p.data, p.data + p.size);
            EXPECT_EQ(frame.size(), 2185u);
            EXPECT_EQ(ddp_frame_problem(frame, ch.size(), f), std::nullopt);
        }
    }
    ::close(rx);

    // The check catches the senders' known faults: push missing at an exact multiple of 480
    // pixels, an extra empty packet, push on every packet.
    auto p = [](std::uint8_t flags, std::uint32_t offset, std::size_t length) {
        // Builds a packet with a zeroed payload, sequence 1 and big-endian offset and length, so
        // each frame below differs from a good one only in what its arguments change.
        std::vector<std::uint8_t> v(10 + length, 0);
        v[0] = flags;
        v[1] = 1;
        v[4] = static_cast<std::uint8_t>(offset >> 24);
        v[5] = static_cast<std::uint8_t>(offset >> 16);
        v[6] = static_cast<std::uint8_t>(offset >> 8);
        v[7] = static_cast<std::uint8_t>(offset);
        v[8] = static_cast<std::uint8_t>(length >> 8);
        v[9] = static_cast<std::uint8_t>(length);
        return v;
    };
    // The good frame comes first: without it, a check that refused everything would pass the four
    // cases after it.
    EXPECT_EQ(ddp_frame_problem({p(0x40, 0, 1440), p(0x41, 1440, 1440)}, 2880, 1), std::nullopt);
    EXPECT_NE(ddp_frame_problem({p(0x40, 0, 1440), p(0x40, 1440, 1440)}, 2880, 1), std::nullopt);
    EXPECT_NE(ddp_frame_problem({p(0x40, 0, 1440), p(0x40, 1440, 1440), p(0x41, 2880, 0)}, 2880, 1), std::nullopt);
    EXPECT_NE(ddp_frame_problem({p(0x41, 0, 1440), p(0x41, 1440, 1440)}, 2880, 1), std::nullopt);
    // The second packet starts one byte late, at 1441 where 1440 is due, and is refused for its
    // offset.
    EXPECT_NE(ddp_frame_problem({p(0x40, 0, 1440), p(0x41, 1441, 1439)}, 2880, 1), std::nullopt);
}

}  // namespace
