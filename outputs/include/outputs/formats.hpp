// The file formats `render --out` writes, one row each: the extensions that ask for it, its
// default frame rate, what it refuses among the options, and the sink that writes it. A new format
// is its writer's own file and one row in formats.cpp.
//
// How many times a render runs the show from its first frame, for every format: once as a probe
// (the show is built to check the scene, no frame drawn), once more with --cycle to find the
// show's cycle (player/cycle.hpp), then `passes` times over the file's frames (a GIF's palette
// pass over up to 32 of them, then the writing pass). A WebM of more than 128 frames is encoded in
// pieces side by side instead (video_pieces.hpp): each piece runs the show from its first frame
// to the piece's last, drawing only its own frames.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outputs/outputs.hpp"
#include "outputs/video_pieces.hpp"

namespace render {

// What the options ask of the file, as a format's check sees them.
struct format_settings {
    std::string out;   // the --out text
    std::string size;  // the --size text, read into width and height
    int width = 0, height = 0;
    int fps = 0;               // --fps, 0 when not given
    bool speed_given = false;  // --speed
    bool lights_given = false;
};

// Why the options do not suit the format: the option to blame and what is wrong.
struct format_refusal {
    std::string option;
    std::string message;
};

// What a format's sink is made from.
struct sink_request {
    std::string out;  // the --out text
    int width = 0, height = 0, fps = 0;
    std::int64_t first = 1;   // the show frame of the file's first frame
    std::int64_t frames = 0;  // frames in the file
    int jobs = 1;
    // Runs the show over the file's frames once more into `sink`, giving it frame k (from 0) only
    // where take(k): a first pass for a format that needs one before it can write.
    std::function<void(frame_sink& sink, const std::function<bool(std::int64_t)>& take)> first_pass;
};

struct output_format {
    output_kind kind;
    const char* name;                            // --format's word (-o -)
    std::array<std::string_view, 2> extensions;  // lower case with the dot; an empty one is none
    int default_fps;
    int passes;     // times the show runs over the file's frames
    bool numbered;  // a %d in the name writes every frame to a file of its own
    bool lights;    // the lights' pixels (--lights), written by the sequence writer: no sink here
    bool streams;   // can be written to standard output (-o -)
    std::optional<format_refusal> (*check)(const format_settings&);
    std::unique_ptr<frame_sink> (*make_sink)(const sink_request&);  // null for `lights`
    // A file encoded in pieces side by side, or null when make_sink writes it whole.
    std::unique_ptr<video_pieces> (*make_pieces)(const sink_request&);
};

// Every format, in the order --help names them.
std::span<const output_format> output_formats();

// The format `file`'s extension asks for (case-insensitive), or null.
const output_format* format_of(const std::filesystem::path& file);

// "a .png, .gif, .mp4, .webm or (with --lights) .fseq file": what --out may name.
std::string format_choices();

}  // namespace render
