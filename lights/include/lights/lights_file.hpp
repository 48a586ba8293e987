// The lights file: which scene lights feed which pixels of which LED controller, and how a light's
// value becomes the bytes a pixel gets. Loaded as strictly as scene files; what a well-formed file
// still gets wrong (overlaps, unknown lights, protocol limits) is check_lights' matter.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build.hpp"

namespace lights {

enum class protocol { ddp, e131, artnet };

const char* protocol_name(protocol p) noexcept;   // "ddp", "e131", "artnet"
std::uint16_t default_port(protocol p) noexcept;  // 4048, 5568, 6454

inline constexpr int universe_slots = 512;                  // E1.31 and Art-Net: slots a universe has
inline constexpr std::int64_t max_output_pixels = 1 << 20;  // what one output may address
// What a whole file may take: every output's channels (3 or 4 x its highest pixel + 1) together, and
// the pixels its ranges map in all. Each channel is held, filled and sent every frame, so a file
// past these would hold up the show or exhaust memory.
inline constexpr std::int64_t max_file_channels = 4'000'000;
inline constexpr std::int64_t max_file_pixels = std::int64_t{1} << 22;

// How the white of an RGBW pixel is made: left dark, or the common part of r, g and b (taken out
// of them), as the strings' own controllers do.
enum class white_mode { none, min };

// A run of chain lights, `lights` + from .. `lights` + to, on controller pixels from `start` on,
// each light on `pixels_per_light` pixels in a row.
struct pixel_range {
    std::string lights;  // the name prefix, e.g. "drita"
    int from = 0;
    int to = 0;                                        // inclusive, >= from
    int start = 0;                                     // first controller pixel
    int pixels_per_light = 1;                          // consecutive pixels each light fills
    std::optional<std::array<std::uint8_t, 3>> color;  // RGB of a fully lit light; none: "sprite"
    std::string path;                                  // JSON path, e.g. outputs[0].pixels[1]

    std::int64_t pixel_count() const noexcept { return (std::int64_t{to} - from + 1) * pixels_per_light; }
    std::int64_t last_pixel() const noexcept { return std::int64_t{start} + pixel_count() - 1; }
};

// The gamma an output has unless its file says: what makes common WS281x strings, whose light is
// linear in the value sent, look as the screen does, whose values are gamma-encoded.
inline constexpr float default_gamma = 2.2f;

struct output_desc {
    lights::protocol protocol = protocol::ddp;
    std::string host;  // empty for E1.31 multicast
    std::uint16_t port = 0;
    int universe = 0;                               // first universe (E1.31, Art-Net)
    int start_channel = 1;                          // slot of the first universe the first pixel starts at, 1-based
    int channels_per_universe = universe_slots;     // slots used of every universe (510: whole RGB pixels)
    bool sync = false;                              // E1.31 sync packets / ArtSync after each frame's data
    int sync_universe = 0;                          // E1.31: the synchronization address (0 without sync)
    std::vector<pixel_range> pixels;                // in file order
    std::array<std::uint8_t, 4> order{0, 1, 2, 3};  // wire channel i carries colour order[i] (3: white)
    int channels_per_pixel = 3;                     // 3 (RGB orders) or 4 (RGBW orders)
    white_mode white = white_mode::none;            // RGBW only
    float brightness = 100.0f;                      // percent, 0 to 100
    float gamma = default_gamma;                    // > 0
    std::string path;                               // outputs[N]

    std::int64_t pixel_count() const noexcept;  // highest pixel + 1 (0 with no ranges)
    std::int64_t channels() const noexcept { return channels_per_pixel * pixel_count(); }
    std::int64_t universes() const noexcept;  // E1.31, Art-Net: how many the channels take (at least 1)
    std::string describe() const;             // `ddp to 127.0.0.1:4048`
};

// Which of an E1.31 or Art-Net output's channels universe u (from 0) carries: channels first to
// first + count - 1, in its slots from `slot` (0-based) on. Slots before `slot` send 0.
struct universe_part {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t slot = 0;
};
universe_part part_of_universe(const output_desc& o, std::int64_t u) noexcept;

struct lights_file {
    std::string file;                        // as given, for messages
    std::vector<output_desc> outputs;        // in file order
    std::int64_t channels() const noexcept;  // all outputs' channels together
};

// Reads and parses a lights file. Throws engine::load_error naming file, JSON path and value.
lights_file load_lights(const std::filesystem::path& file);
// Parses lights file text already read; `shown_name` names it in messages. Throws load_error.
lights_file parse_lights(const std::string& shown_name, std::string_view text);

// What a well-formed lights file still gets wrong, one message a line, each naming the file and
// JSON path: overlapping pixel ranges on one output, lights no scene of the build has, universes
// out of range, pixels past a protocol's limits.
std::vector<std::string> check_lights(const lights_file& f, const engine::build& b);

// The problems of check_lights that make an output impossible to send or store (universes out of
// range, pixels past a protocol's limits): the first throws load_error. Overlaps and unknown
// lights are allowed (later ranges win; missing lights send black).
void require_sendable(const lights_file& f);

}  // namespace lights
