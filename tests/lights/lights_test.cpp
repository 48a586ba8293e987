// The lights library on its own: what a lights file may say, what check_lights finds, pixel values
// from tints, the packets' fixed fields and splits, the sequence file's timing, and a sender whose
// receiver is not there. The packets on the wire and the files are read by independent readers in
// tests/lights/*.py.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/errors.hpp"
#include "engine/scene.hpp"
#include "lights/fseq.hpp"
#include "lights/lights_file.hpp"
#include "lights/packets.hpp"
#include "lights/pixels.hpp"
#include "lights/sender.hpp"
#include "support/scenes.hpp"

namespace {

using lights::parse_lights;

// A text that loads gives a marker instead of an error, so a case that is wrongly accepted fails
// its comparison and shows why in the output.
std::string load_message(const std::string& text) {
    try {
        parse_lights("l.json", text);
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "(loaded)";
}

// The members must begin with a comma, as they follow the pixels list. Everything before them is
// valid, so the error can come only from what a case adds.
std::string out_with(const std::string& members) {
    return R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 2}])" + members + "}]}";
}

TEST(LightsFile, RefusesWhatItCannotUseNamingFilePathAndValue) {
    // Each message is a part that must appear somewhere in the error. In the last case lights 0 to
    // 2 start at pixel 1048575, so the range ends at 1048577, two past the limit.
    const struct {
        std::string text, message;
    } cases[] = {
        {"{", "l.json: line 1, column 2: invalid JSON"},
        {R"({"outputs": []})", "l.json: outputs: lights file has no outputs"},
        {R"({"outputz": []})", R"(l.json: unknown key "outputz" (known keys: outputs, $schema))"},
        {R"({"outputs": [{"host": "h", "pixels": []}]})", R"(l.json: outputs[0]: missing key "protocol")"},
        {R"({"outputs": [{"protocol": "dmx", "host": "h", "pixels": []}]})",
         R"(l.json: outputs[0].protocol: unknown protocol "dmx" (known: ddp, e131, artnet))"},
        {R"({"outputs": [{"protocol": "ddp", "pixels": []}]})", R"(l.json: outputs[0]: missing key "host")"},
        {out_with(R"(, "universe": 2)"), R"(l.json: outputs[0]: unknown key "universe")"},
        {out_with(R"(, "port": 70000)"), "l.json: outputs[0].port: expected an integer from 1 to 65535, got 70000"},
        {out_with(R"(, "color_order": "RRB")"), R"(outputs[0].color_order: unknown colour order "RRB")"},
        {out_with(R"(, "brightness": 101)"), "outputs[0].brightness: expected a number from 0 to 100, got 101"},
        {out_with(R"(, "gamma": 0)"), "outputs[0].gamma: expected a number above 0 and at most 10, got 0"},
        {out_with(R"(, "gamma": "2")"), R"(outputs[0].gamma: expected a number, got "2")"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "from": 3, "to": 2}]}]})",
         R"(outputs[0].pixels[0].to: expected at least "from" (3), got 2)"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 2, "color": [1, 2, 256]}]}]})",
         "outputs[0].pixels[0].color[2]: expected an integer from 0 to 255, got 256"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 2, "color": "glow"}]}]})",
         R"(outputs[0].pixels[0].color: expected [r, g, b] or "sprite", got "glow")"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"to": 2}]}]})",
         R"(outputs[0].pixels[0]: missing key "lights")"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 2, "start": 1048575}]}]})",
         "outputs[0].pixels[0]: pixels 1048575 to 1048577 go past the last pixel an output may have (1048575)"},
    };
    // What a whole file may take: 4,000,000 channels over its outputs, 2^22 pixels over its ranges.
    const std::string full = R"({"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 1048575}]})";
    // Five ranges over the same pixels add no channels, so only the count of mapped pixels can
    // refuse them. Four ranges make exactly 4194304, which is still allowed, and the fifth goes
    // over.
    std::string overlapping = R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [)";
    for (int i = 0; i < 5; ++i) overlapping += std::string(i ? "," : "") + R"({"lights": "a", "to": 1048575})";
    // In the last case 10 lights of 104857 pixels each cover 1048570 pixels; from pixel 10 they
    // end at 1048579.
    const std::string whole_file[][2] = {
        {R"({"outputs": [)" + full + "," + full + "]}",
         "l.json: outputs[1]: 3145728 channels (3 x 1048576 pixels) bring the file's outputs to 6291456 channels in "
         "all, more than the 4000000 a lights file may have"},
        {overlapping + "]}]}", "l.json: outputs[0].pixels[4]: the file maps more than 4194304 pixels in all"},
        {R"({"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 9, "start": 10, "pixels_per_light": 104857}]}]})",
         "l.json: outputs[0].pixels[0]: pixels 10 to 1048579 go past the last pixel an output may have (1048575)"},
    };
    // Here the message must open the error, not merely occur in it, which fixes the file name and
    // the path as well.
    for (const auto& [text, message] : whole_file)
        EXPECT_EQ(load_message(text).find(message), 0u) << load_message(text);
    for (const auto& c : cases)
        EXPECT_NE(load_message(c.text).find(c.message), std::string::npos)
            << c.text << "\n  gave: " << load_message(c.text) << "\n  want: " << c.message;
}

TEST(LightsFile, ReadsEveryFieldWithItsDefault) {
    // The first output states only what it must, so its values show the defaults; the second sets
    // nearly every field to something other than its default.
    const auto f = parse_lights("l.json", R"({"outputs": [
        {"protocol": "e131", "pixels": [{"lights": "drita", "to": 33}]},
        {"protocol": "artnet", "host": "10.0.0.9", "port": 6455, "universe": 7, "color_order": "GBR",
         "brightness": 40, "gamma": 2.2,
         "pixels": [{"lights": "-drita", "from": 5, "to": 9, "start": 100, "color": [255, 180, 60]}]}]})");
    ASSERT_EQ(f.outputs.size(), 2u);
    const auto& e = f.outputs[0];
    EXPECT_EQ(e.protocol, lights::protocol::e131);
    EXPECT_EQ(e.host, "");  // multicast
    // E1.31's standard port, taken from the protocol because the file gives none.
    EXPECT_EQ(e.port, 5568);
    EXPECT_EQ(e.universe, 1);
    EXPECT_EQ(e.pixels[0].from, 0);
    EXPECT_EQ(e.pixels[0].start, 0);
    EXPECT_FALSE(e.pixels[0].color);  // "sprite"
    EXPECT_EQ(e.pixel_count(), 34);
    const auto& a = f.outputs[1];
    EXPECT_EQ(a.port, 6455);
    EXPECT_EQ(a.universe, 7);
    // Entry i tells which of red, green and blue is sent in place i: GBR gives 1, 2, 0. The fourth
    // entry stays 3, beyond the three channels a pixel has here.
    EXPECT_EQ(a.order, (std::array<std::uint8_t, 4>{1, 2, 0, 3}));
    EXPECT_EQ(a.channels_per_pixel, 3);
    EXPECT_EQ(a.start_channel, 1);
    EXPECT_EQ(a.channels_per_universe, 512);
    // 105 pixels make 315 channels, which fit in one universe of 512.
    EXPECT_FALSE(a.sync);  // one universe
    EXPECT_FLOAT_EQ(a.brightness, 40.0f);
    EXPECT_FLOAT_EQ(a.gamma, 2.2f);
    EXPECT_EQ(a.pixels[0].color, (std::array<std::uint8_t, 3>{255, 180, 60}));
    // The count runs from pixel 0 to the highest one mapped, gaps included: lights 5 to 9 at
    // pixels 100 to 104 give 105, not 5.
    EXPECT_EQ(a.pixel_count(), 105);
    EXPECT_EQ(f.channels(), 3 * (34 + 105));
}

// A build of one scene with lights a0 .. a3 (a2 inactive) and no sprites.
struct small_build {
    engine::build b;
    small_build() {
        engine::scene_desc s;
        s.path = "scenes/s.json";
        for (int i = 0; i < 4; ++i) {
            engine::object_desc o;
            o.name = "a" + std::to_string(i);
            // The inactive light lets the tests show that a light described but switched off
            // counts as one the scene lacks.
            o.active = i != 2;
            // A renderer is present but has no sprite; with_sprites fills that in for the tests
            // that need a hue.
            o.renderer = engine::renderer_desc{};
            s.objects.push_back(o);
        }
        b.scenes.push_back(s);
    }
};

TEST(CheckLights, ListsOverlapsUnknownLightsUniversesAndLimits) {
    small_build sb;
    // In the first output the ranges cover pixels 0-3, 3-4, 10 and 8-11, so pixel 3 and pixel 10
    // are each claimed twice. In the third, pixel 170 would need a second universe, and 63999 is
    // already the highest.
    const auto f = parse_lights("l.json", R"({"outputs": [
        {"protocol": "ddp", "host": "h", "pixels": [{"lights": "a", "to": 3}, {"lights": "a", "from": 0, "to": 1, "start": 3},
                                                    {"lights": "a", "from": 0, "to": 0, "start": 10},
                                                    {"lights": "a", "from": 0, "to": 3, "start": 8}]},
        {"protocol": "e131", "universe": 0, "pixels": [{"lights": "a", "to": 1}]},
        {"protocol": "e131", "universe": 63999, "pixels": [{"lights": "a", "to": 1, "start": 169}]},
        {"protocol": "artnet", "host": "h", "universe": 32768, "pixels": [{"lights": "b", "from": 4, "to": 6}]}]})");
    // The order is part of what is tested: overlaps first, then lights no scene has, then
    // universes, whatever output each belongs to. Neighbouring unknown lights share one message,
    // as b4 to b6 do.
    const std::vector<std::string> want = {
        "l.json: outputs[0].pixels[1]: pixels 3 also belong to outputs[0].pixels[0] (pixels 0 to 3)",
        "l.json: outputs[0].pixels[3]: pixels 10 also belong to outputs[0].pixels[2] (pixels 10 to 10)",
        "l.json: outputs[0].pixels[0]: no scene of the build has light \"a2\"",
        "l.json: outputs[0].pixels[3]: no scene of the build has light \"a2\"",
        "l.json: outputs[3].pixels[0]: no scene of the build has lights \"b4\" to \"b6\"",
        "l.json: outputs[1].universe: universe 0 is out of range (E1.31 universes are 1 to 63999)",
        "l.json: outputs[2]: pixels past 169 would need universes above 63999 (171 pixels from universe 63999)",
        "l.json: outputs[3].universe: universe 32768 is out of range (Art-Net Port-Addresses are 0 to 32767)",
    };
    EXPECT_EQ(lights::check_lights(f, sb.b), want);
    // require_sendable gets the file without a build, so lights that no scene has cannot be its
    // reason to throw; the universes are.
    EXPECT_THROW(lights::require_sendable(f), engine::load_error);

    // The highest Art-Net universe, filled to pixel 169: 170 pixels make 510 channels and need no
    // second universe. The ranges step around the inactive a2.
    const auto good = parse_lights("l.json", R"({"outputs": [{"protocol": "artnet", "host": "h", "universe": 32767,
        "pixels": [{"lights": "a", "to": 1, "start": 168}, {"lights": "a", "from": 3, "to": 3}]}]})");
    EXPECT_EQ(lights::check_lights(good, sb.b), std::vector<std::string>{});
    EXPECT_NO_THROW(lights::require_sendable(good));
}

TEST(PixelValue, FollowsBrightnessAndGammaRoundingHalfUp) {
    // Brightness scales the result after gamma, not the value before it. For 200 at 40% and gamma
    // 2.2, (200 / 255)^2.2 is about 0.586, times 102 gives 59.8, so 60; scaling first would give
    // about 20.
    const struct {
        double v, brightness, gamma;
        int out;
    } cases[] = {
        {255, 100, 1, 255},   {0, 100, 2.2, 0},   {127.5, 100, 1, 128},
        {127.4, 100, 1, 127}, {255, 50, 1, 128},  // 127.5 rounds up
        {128, 100, 2.0, 64},  {200, 40, 2.2, 60}, {255, 0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lights::channel_value(c.v, 255.0 * (c.brightness / 100.0), c.gamma), c.out)
            << c.v << " at " << c.brightness << "% gamma " << c.gamma;
}

TEST(SpriteHue, IsTheColourOfTheOpaqueSaturatedPixelsAtFullStrength) {
    // With equal alphas the colours average: orange and yellow give a green of (128 + 255) / 2 =
    // 191.5, so 192. A sprite with no saturated pixel counts as white however dim it is, but one
    // that is wholly clear or black gives black.
    const struct {
        const char* what;
        std::vector<std::uint8_t> rgba;
        std::array<std::uint8_t, 3> hue;
    } cases[] = {
        // A red glow: a white core, a red body, a faint pink rim: the body's red, brightened.
        {"glow", {255, 255, 255, 255, 200, 0, 0, 200, 200, 0, 0, 200, 255, 200, 200, 10}, {255, 0, 0}},
        {"half red, half clear", {200, 0, 0, 255, 0, 255, 0, 0}, {255, 0, 0}},
        {"orange and yellow", {255, 128, 0, 255, 255, 255, 0, 255}, {255, 192, 0}},
        {"white", {255, 255, 255, 255, 250, 250, 250, 100}, {255, 255, 255}},
        {"dim grey", {60, 60, 60, 255}, {255, 255, 255}},
        {"clear", {255, 0, 0, 0}, {0, 0, 0}},
        {"black", {0, 0, 0, 255}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        engine::sprite_asset a;
        // Four bytes make a pixel, and each sprite is a single row.
        a.width = static_cast<int>(c.rgba.size() / 4);
        a.height = 1;
        a.rgba = c.rgba;
        EXPECT_EQ(lights::sprite_hue(a), c.hue) << c.what;
    }
}

// small_build with sprites: a0 and a1 a red glow (white core), the rest a white glow.
engine::sprite with_sprites(engine::build& b) {
    auto red = std::make_unique<engine::sprite_asset>();
    red->path = "red.png";
    red->width = 2;
    red->height = 1;
    red->rgba = {255, 255, 255, 255, 200, 0, 0, 200};
    // Copied from red while red still holds its sprite; the move into the store below leaves that
    // pointer empty.
    auto white = std::make_unique<engine::sprite_asset>(*red);
    white->path = "white.png";
    white->rgba = {255, 255, 255, 255, 200, 200, 200, 120};
    // The build's store takes ownership of both assets, and the handles refer to what it holds, so
    // the build must outlive their use.
    const engine::sprite r = b.sprites->add(std::move(red)), w = b.sprites->add(std::move(white));
    // Names compare as text, so a0 and a1 come before "a2" and get the red sprite.
    for (auto& o : b.scenes[0].objects) o.renderer->sprite = o.name < "a2" ? r : w;
    // The white sprite is returned so that a test can give it to another light later.
    return w;
}

TEST(PixelMap, SendsEachLightsShownAlphaInItsOrderAndBlackWhereTheSceneLacksIt) {
    small_build sb;
    with_sprites(sb.b);
    const auto f = parse_lights("l.json", R"({"outputs": [
        {"protocol": "ddp", "host": "h", "color_order": "GRB", "brightness": 50, "gamma": 1.0,
         "pixels": [{"lights": "a", "from": 0, "to": 3, "color": [100, 200, 50]}, {"lights": "a", "from": 1, "to": 1, "start": 5},
                    {"lights": "zz", "to": 0, "start": 6, "color": [255, 255, 255]},
                    {"lights": "a", "from": 0, "to": 1, "start": 7, "pixels_per_light": 2}]}]})");
    const lights::pixel_map map(f, sb.b);
    // The highest pixel is 10: two lights from pixel 7 at two pixels each end there. Eleven pixels
    // make 33 channels.
    ASSERT_EQ(map.channels(), 33u);

    test_support::recording_host host;
    engine::scene s(sb.b.scenes[0], 0, host);
    // The first and last alphas lie outside 0 to 1 on purpose, to show that both ends are clamped.
    const float alphas[4] = {1.5f, 0.5f, 1.0f, -0.2f};
    // The guard passes over a light the scene does not have, as with the inactive a2.
    for (int i = 0; i < 4; ++i)
        if (engine::scene_object* o = s.find("a" + std::to_string(i)))
            o->sprite_renderer()->set_tint({1, 1, 1, alphas[i]});
    // Filled with a value no expected byte has, so a channel that fill leaves alone, such as those
    // of the unmapped pixel 4, would show up.
    std::vector<std::uint8_t> out(map.channels(), 0xee);
    map.fill(s, out);
    // For a0 the colour (100, 200, 50) becomes 200, 100, 50 in GRB order and half of that at 50%.
    // For a1 the last channel comes to 12.5 and rounds up to 13.
    const std::vector<std::uint8_t> want = {
        100, 50,  25,             // a0: alpha 1.5 shows as 1; GRB at 50%
        50,  25,  13,             // a1: alpha 0.5
        0,   0,   0,              // a2: inactive, so the scene lacks it
        0,   0,   0,              // a3: alpha below 0
        0,   0,   0,              // pixel 4: no range
        0,   64,  0,              // pixel 5: a1's sprite hue (255, 0, 0) x 0.5 at 50%, G first
        0,   0,   0,              // pixel 6: a light no scene has
        0,   128, 0,  0, 128, 0,  // pixels 7 and 8: a0's red on two pixels
        0,   64,  0,  0, 64,  0,  // pixels 9 and 10: a1's
    };
    EXPECT_EQ(out, want);
}

TEST(PixelMap, ColoursAreTheSpritesHueTimesTheTintAtTheDefaultGamma) {
    small_build sb;
    const engine::sprite white = with_sprites(sb.b);
    // Switched on before the map and the scene are built, since both are made from this
    // description.
    sb.b.scenes[0].objects[2].active = true;
    const auto f = parse_lights("l.json", R"({"outputs": [{"protocol": "ddp", "host": "h",
        "pixels": [{"lights": "a", "from": 0, "to": 3}]}]})");
    const lights::pixel_map map(f, sb.b);
    test_support::recording_host host;
    engine::scene s(sb.b.scenes[0], 0, host);
    // A tint of 255 and a tint of 1 both stand for full strength: the first light's red stays at
    // 255 and its other channels at 0. The chains write their white as 255.
    const engine::color tints[4] = {{255, 255, 255, 1}, {1, 1, 1, 0.5f}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    for (int i = 0; i < 4; ++i) s.objects()[static_cast<std::size_t>(i)].sprite_renderer()->set_tint(tints[i]);
    std::vector<std::uint8_t> out(map.channels());
    map.fill(s, out);
    const std::vector<std::uint8_t> want = {
        255, 0,   0,    // a red glow at full level: pure red, its white core left out
        55,  0,   0,    // at half level: 255 x 0.5^2.2, rounded
        0,   255, 0,    // a white glow tinted green
        255, 255, 255,  // a white glow, white
    };
    EXPECT_EQ(out, want);
    // A light given another sprite while the show runs shows that sprite's hue.
    s.objects()[0].sprite_renderer()->set_sprite(white);
    // The same map is used again without being rebuilt, so the hue has to come from the sprite the
    // renderer holds at the moment of filling.
    map.fill(s, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{255, 255, 255}));
}

// Reads two bytes with the high one first, as network formats store them: 0x01, 0x2c gives 300.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Widened to 32 bits before the shift; a 16-bit value would be promoted to int, and shifting a
// large one by 16 could overflow it.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }

// An output whose lights start at pixel 0 and fill exactly the given number of pixels. Unlike in
// out_with, the members bring no leading comma. The result is returned by value because the parsed
// file ends with the statement.
lights::output_desc output(const std::string& members, int pixels) {
    return parse_lights("l.json", R"({"outputs": [{"pixels": [{"lights": "a", "to": )" + std::to_string(pixels - 1) +
                                      "}], " + members + "}]}")
        .outputs[0];
}

TEST(Packets, DdpSplitsAt480PixelsWithPushOnTheLastAndOneSequenceAFrame) {
    // 1000 pixels make 3000 bytes: two packets of 1440 and one of 120, each behind a 10-byte
    // header, so a full packet is 1450 bytes.
    const auto enc = lights::make_encoder(output(R"("protocol": "ddp", "host": "h")", 1000));
    std::vector<std::uint8_t> ch(3000);
    for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = static_cast<std::uint8_t>(i * 7);
    // Sixteen frames take the sequence once round: frame 15 carries 15 and frame 16 carries 1
    // again. All three packets of a frame share the number.
    for (int frame = 1; frame <= 16; ++frame) {
        const auto ps = enc->encode(ch);
        ASSERT_EQ(ps.size(), 3u);
        std::size_t offset = 0;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            const std::uint8_t* p = ps[i].data;
            EXPECT_EQ(p[0], i == 2 ? 0x41 : 0x40);
            EXPECT_EQ(p[1], (frame - 1) % 15 + 1);  // 1..15, never 0
            EXPECT_EQ(p[2], 0x0b);
            EXPECT_EQ(p[3], 1);
            // The offset counts bytes of channel data, not pixels, so it must equal the sum of the
            // payloads before it.
            EXPECT_EQ(be32(p + 4), offset);
            EXPECT_EQ(be16(p + 8), ps[i].size - 10);
            EXPECT_EQ(std::memcmp(p + 10, ch.data() + offset, ps[i].size - 10), 0);
            offset += ps[i].size - 10;
        }
        EXPECT_EQ(ps[0].size, 1450u);
        EXPECT_EQ(offset, 3000u);
    }
}

TEST(Packets, DdpSendsOnlyThePacketsOfMappedPixels) {
    // One light at the highest pixel of 2^20: one packet, the frame's last, with push.
    const auto far = lights::make_encoder(parse_lights("l.json", R"({"outputs": [{"protocol": "ddp", "host": "h",
        "pixels": [{"lights": "a", "to": 0, "start": 1048575}]}]})")
                                              .outputs[0]);
    // The encoder is given the whole frame, 3145728 bytes, though only its last pixel is mapped;
    // the 7 in the last byte shows that the right end of it was sent.
    std::vector<std::uint8_t> ch(3 * 1048576, 0);
    ch.back() = 7;
    auto ps = far->encode(ch);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].data[0], 0x41);
    // Packets keep to multiples of 1440 bytes even when most of the frame is skipped. The last one
    // starts at 3144960 and carries the remaining 768 bytes, not just the 3 of the mapped pixel.
    EXPECT_EQ(be32(ps[0].data + 4), 2184u * 1440u);
    EXPECT_EQ(be16(ps[0].data + 8), 3u * 1048576u - 2184u * 1440u);
    EXPECT_EQ(ps[0].data[ps[0].size - 1], 7);
    // Two ranges with 2,000 unmapped pixels between: the packets of each, none of the gap's.
    const auto gap = lights::make_encoder(parse_lights("l.json", R"({"outputs": [{"protocol": "ddp", "host": "h",
        "pixels": [{"lights": "a", "to": 9}, {"lights": "a", "to": 9, "start": 2010}]}]})")
                                              .outputs[0]);
    // 2020 pixels make 6060 bytes, which would fill five packets. Pixels 0 to 9 need the first and
    // 2010 to 2019 the fifth, so the three between are left out.
    ch.assign(3 * 2020, 1);
    ps = gap->encode(ch);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(be32(ps[0].data + 4), 0u);
    EXPECT_EQ(be32(ps[1].data + 4), 4u * 1440u);  // pixels 2010-2019: bytes 6030-6059
    EXPECT_EQ(ps[0].data[0], 0x40);
    // Push goes on the last packet actually sent, so the receiver still learns where the frame
    // ends.
    EXPECT_EQ(ps[1].data[0], 0x41);
}

TEST(Packets, UniversesOf170PixelsWithExactLengthsAndPaddedArtNet) {
    // 171 pixels are one more than a universe of 510 channels holds, so the second universe
    // carries a single pixel.
    std::vector<std::uint8_t> ch(3 * 171, 9);
    const auto e = lights::make_encoder(
        output(R"("protocol": "e131", "host": "h", "universe": 5, "channels_per_universe": 510, "sync": false)", 171));
    const auto es = e->encode(ch);
    ASSERT_EQ(es.size(), 2u);
    // An E1.31 data packet has 126 bytes before its slots, start code included: 126 + 510 = 636
    // and 126 + 3 = 129.
    EXPECT_EQ(es[0].size, 636u);  // 510 slots: 170 whole pixels
    EXPECT_EQ(es[1].size, 129u);
    for (const auto& p : es) {
        // Each layer's length counts from its own start to the end of the packet, below the fixed
        // high digit 7. For the first packet these are 620, 598 and 521.
        EXPECT_EQ(be16(p.data + 16), 0x7000 | (p.size - 16));
        EXPECT_EQ(be16(p.data + 38), 0x7000 | (p.size - 38));
        EXPECT_EQ(be16(p.data + 115), 0x7000 | (p.size - 115));
        // This count includes the start code, so it is one more than the number of slots: 511 for
        // the first packet and 4 for the second.
        EXPECT_EQ(be16(p.data + 123), p.size - 125);
        EXPECT_EQ(p.multicast_universe, 0);  // a host was given
    }
    EXPECT_EQ(be16(es[1].data + 113), 6);
    const auto stop = e->terminate();
    // Three rounds over the two universes, so packets 0 and 1 share a sequence number, then 2 and
    // 3, then 4 and 5; packet 4 opens the last round.
    ASSERT_EQ(stop.size(), 6u);
    for (const auto& p : stop) EXPECT_EQ(p.data[112], 0x40);
    EXPECT_EQ(stop[0].data[111], 2);  // the sequence goes on from the last frame
    EXPECT_EQ(stop[4].data[111], 4);

    // Without a host, each universe goes to its own multicast group.
    // Without a host, each universe goes to its own multicast group, and the sync packet to its
    // universe's (the first, by default).
    const auto m = lights::make_encoder(parse_lights("l.json", R"({"outputs": [{"protocol": "e131", "universe": 255,
        "pixels": [{"lights": "a", "to": 200}]}]})")
                                            .outputs[0]);
    const auto ms = m->encode(ch);
    // 201 pixels make 603 channels, more than one universe holds, so there are two data packets
    // and then the sync packet. The universes 255 and 256 lie on either side of a byte boundary.
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].multicast_universe, 255);
    EXPECT_EQ(ms[1].multicast_universe, 256);
    EXPECT_EQ(ms[2].size, lights::e131_sync_size);
    EXPECT_EQ(ms[2].multicast_universe, 255);

    const auto a = lights::make_encoder(output(
        R"("protocol": "artnet", "host": "h", "universe": 300, "channels_per_universe": 510, "sync": false)", 171));
    const auto as = a->encode(ch);
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(be16(as[0].data + 16), 510);
    EXPECT_EQ(be16(as[1].data + 16), 4);  // 3 channels, padded to even
    // The data begins at byte 18, so this is the fourth data byte, the zero added after the
    // pixel's three.
    EXPECT_EQ(as[1].data[18 + 3], 0);
    // Art-Net stores the universe with its low byte first, although the length just before the
    // data has its high byte first. A universe above 255 makes both bytes count.
    EXPECT_EQ(as[1].data[14] | as[1].data[15] << 8, 301);
}

TEST(FseqTiming, FileFramesFollowTheShowsPace) {
    EXPECT_EQ(lights::fseq_step_ms(40), 25);
    // 1000 / 60 is 16.67 ms and rounds to 17, so files for a 60-a-second show run slightly slower
    // than the show itself.
    EXPECT_EQ(lights::fseq_step_ms(60), 17);
    EXPECT_EQ(lights::fseq_step_ms(1), 255);  // the longest a byte holds
    std::int64_t cycles = 0;
    // The show makes 60 steps a second, so 474 steps last 7900 ms, which is 316 frames of 25 ms
    // exactly.
    EXPECT_EQ(lights::seamless_frames(474, 25, cycles), 316);
    EXPECT_EQ(cycles, 1);
    // One cycle of 502 steps lasts 8366.67 ms and fits no whole number of frames; three last 25100
    // ms, which is 1004 frames. The file holds as many cycles as it takes for the loop to close
    // without a jump.
    EXPECT_EQ(lights::seamless_frames(502, 25, cycles), 1004);
    EXPECT_EQ(cycles, 3);
    // 7900 ms is no multiple of 17, so it takes 17 cycles to come out even, at 7900 frames.
    EXPECT_EQ(lights::seamless_frames(474, 17, cycles), 7900);
    EXPECT_EQ(cycles, 17);
    // Steps count from 1, and a frame shows the step reached by its start: frame 2 begins at 50
    // ms, three whole steps in, and so shows step 4.
    EXPECT_EQ(lights::show_step_of_frame(0, 25), 1);
    EXPECT_EQ(lights::show_step_of_frame(1, 25), 2);  // 1.5 steps in
    EXPECT_EQ(lights::show_step_of_frame(2, 25), 4);
    EXPECT_EQ(lights::show_step_of_frame(316, 25), 475);  // one whole cycle on
    EXPECT_EQ(lights::frames_for_steps(474, 25), 316);
    // Rounded up: one step lasts 16.67 ms, less than a frame, yet still needs one.
    EXPECT_EQ(lights::frames_for_steps(1, 25), 1);
}

TEST(UdpSender, AReceiverThatIsNotThereIsCountedAndToldOnce) {
    // A port bound and closed again: nothing listens there, so loopback answers port unreachable.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port is left at zero, so bind picks a free one, and getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    const int port = ntohs(a.sin_port);

    char* text = nullptr;
    std::size_t size = 0;
    // The buffer and its size are settled only once the stream is flushed or closed, so they are
    // read after fclose. The buffer belongs to the caller, who frees it.
    std::FILE* log = ::open_memstream(&text, &size);
    {
        // Ten pixels make one packet a frame, which is why packets and frames can be compared
        // below.
        const auto o = output(R"("protocol": "ddp", "host": "127.0.0.1", "port": )" + std::to_string(port), 10);
        lights::udp_sender s("l.json", o, log);
        std::vector<std::uint8_t> ch(30, 1);
        for (int i = 0; i < 20; ++i) {
            s.send(ch);
            ::usleep(1000);
        }
        EXPECT_EQ(s.counts().frames, 20u);
        // A refusal is learned only after a packet has gone out, so not every send can fail; at
        // least half must.
        EXPECT_GE(s.counts().no_receiver, 10u);
        // Each frame counts exactly once, as a packet sent or as one refused.
        EXPECT_EQ(s.counts().packets + s.counts().no_receiver, 20u);
        s.report();
    }
    std::fclose(log);
    const std::string told(text, size);
    std::free(text);
    const std::string where = "l.json: outputs[0] (ddp to 127.0.0.1:" + std::to_string(port) + ")";
    EXPECT_EQ(told.find("lightshow: " + where + ": no receiver (ICMP unreachable); the show goes on, counting\n"), 0u)
        << told;
    // The first and the last occurrence are the same one, so the notice was written once for all
    // the refusals. The check above has already shown that it is there at all.
    EXPECT_EQ(told.find("no receiver (ICMP"), told.rfind("no receiver (ICMP")) << "told once: " << told;
    EXPECT_NE(told.find("packets refused (no receiver) in 20 frames"), std::string::npos) << told;
}

TEST(UdpSender, AHostThatCannotBeResolvedIsALoadErrorNamingTheOutput) {
    // The .invalid ending is reserved and never resolves, so the result does not depend on the
    // network the test runs in.
    const auto o = output(R"("protocol": "artnet", "host": "no-such-host.invalid")", 1);
    try {
        // The name is resolved in the constructor, so the error comes before any frame is sent.
        lights::udp_sender s("l.json", o);
        FAIL() << "resolved";
    } catch (const engine::load_error& e) {
        EXPECT_EQ(std::string(e.what()).find("l.json: outputs[0].host: cannot resolve \"no-such-host.invalid\""), 0u)
            << e.what();
    }
}

}  // namespace
