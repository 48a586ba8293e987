// The table of file formats and the few lines each needs to check its options and make its sink.
#include "outputs/formats.hpp"

#include <algorithm>
#include <cctype>

#include "files/quote.hpp"

namespace render {
namespace {

// The output name decides the sink: one that parses as a frame pattern gets a file per frame,
// while a plain name gets a single picture.
std::unique_ptr<frame_sink> png_sink(const sink_request& r) {
    pattern_parse p = parse_frame_pattern(r.out);
    if (p.pattern) return std::make_unique<png_frames_writer>(std::move(*p.pattern));
    // Frame numbers count from `first`, so with first 120 and 60 frames the picture is frame 179.
    return std::make_unique<png_frame_writer>(p.plain, r.first + r.frames - 1);  // the last frame
}

// Only the upper limit is tested here; gif_writer's constructor also throws for a rate below 1.
std::optional<format_refusal> gif_check(const format_settings& s) {
    if (s.fps <= gif_timing::max_fps) return std::nullopt;
    return format_refusal{"--fps", std::to_string(s.fps) + ": a GIF shows at most " +
                                       std::to_string(gif_timing::max_fps) +
                                       " frames a second (browsers slow faster ones down); try 30"};
}

// One global palette from up to 32 of the file's frames, spread evenly, in a first pass.
std::unique_ptr<frame_sink> gif_sink(const sink_request& r) {
    gif_options g;
    g.fps = r.fps;
    g.frames = r.frames;
    // 320 frames give a step of 10. Under 32 the division yields 0, which the max lifts to 1, so
    // every frame is sampled and the modulo below never divides by zero.
    const std::int64_t every = std::max<std::int64_t>(1, r.frames / 32);
    palette_builder palette;
    palette_sampler sampler(palette);
    // The sampler's encoders add their tallies to `palette` only when they finish, so this pass
    // has to come before build().
    r.first_pass(sampler, [&](std::int64_t k) { return k % every == 0; });
    // At most 255 colours, because gif_writer keeps index 255 for transparent pixels and throws on
    // a larger palette.
    g.palette = palette.build(255, r.jobs);
    return std::make_unique<gif_writer>(r.out, r.width, r.height, std::move(g));
}

std::optional<format_refusal> video_check(const format_settings& s) {
    if (s.width % 2 == 0 && s.height % 2 == 0) return std::nullopt;
    return format_refusal{"--size", engine::in_quotes(s.size) + ": video needs an even width and height"};
}

video_options video_for(const sink_request& r, output_kind kind) {
    video_options v;
    v.kind = kind;
    v.fps = r.fps;
    v.width = r.width;
    v.height = r.height;
    return v;
}

// The kind is a template argument so that each instance is a plain function with the signature the
// table's sink column takes.
template <output_kind kind>
std::unique_ptr<frame_sink> video_sink(const sink_request& r) {
    return std::make_unique<video_writer>(r.out, video_for(r, kind));
}

// Takes its options from video_for, as video_sink does, so both describe the same video. Null
// means that splitting into pieces does not pay.
std::unique_ptr<video_pieces> webm_pieces(const sink_request& r) {
    const video_options v = video_for(r, output_kind::webm);
    if (!video_pieces::pays(v, r.frames)) return nullptr;
    return std::make_unique<video_pieces>(r.out, v, r.frames, r.jobs);
}

// Missing lights are reported first, even when --speed was given too.
std::optional<format_refusal> fseq_check(const format_settings& s) {
    if (!s.lights_given)
        return format_refusal{"--out", engine::path_in_quotes(s.out) + ": a .fseq file needs --lights FILE"};
    if (s.speed_given) return format_refusal{"--speed", "a .fseq sequence runs at the show's own speed"};
    return std::nullopt;
}

std::optional<format_refusal> no_check(const format_settings&) { return std::nullopt; }

// kind, name, extensions, default fps, passes, numbered, lights, streams, check, sink, pieces
constexpr output_format formats[] = {
    {output_kind::png, "png", {".png", ""}, 60, 1, true, false, true, no_check, png_sink, nullptr},
    {output_kind::gif, "gif", {".gif", ""}, 30, 2, false, false, true, gif_check, gif_sink, nullptr},
    {output_kind::mp4,
     "mp4",
     {".mp4", ""},
     60,
     1,
     false,
     false,
     false,
     video_check,
     video_sink<output_kind::mp4>,
     nullptr},
    {output_kind::webm,
     "webm",
     {".webm", ""},
     60,
     1,
     false,
     false,
     false,
     video_check,
     video_sink<output_kind::webm>,
     webm_pieces},
    {output_kind::fseq, "fseq", {".fseq", ""}, 40, 1, false, true, true, fseq_check, nullptr, nullptr},
};

}  // namespace

std::span<const output_format> output_formats() { return formats; }

const output_format* format_of(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // Through unsigned char, since std::tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The empty strings that pad the extension lists are skipped; otherwise a file name without an
    // extension would match the first row.
    for (const output_format& f : formats)
        for (const std::string_view e : f.extensions)
            if (!e.empty() && e == ext) return &f;
    return nullptr;
}

std::optional<output_kind> output_kind_of(const std::filesystem::path& file) {
    const output_format* f = format_of(file);
    return f ? std::optional<output_kind>(f->kind) : std::nullopt;
}

// Built from the table, this reads "a .png, .gif, .mp4, .webm or (with --lights) .fseq file".
std::string format_choices() {
    std::string text = "a ";
    const std::size_t n = std::size(formats);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n ? " or " : ", ";
        if (formats[i].lights) text += "(with --lights) ";
        text += formats[i].extensions[0];
    }
    return text + " file";
}

}  // namespace render
