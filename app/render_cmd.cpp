// `lightshow render`: runs the show headless and writes what the painter draws to a file: one
// PNG, numbered PNG frames, an animated GIF or a video through ffmpeg. `--cycle` finds one whole
// cycle of the show so the file loops seamlessly. A progress bar goes to stderr on a terminal.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/cycle.hpp"
#include "app/headless.hpp"
#include "lights_cmd.hpp"
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/world.hpp"
#include "render/outputs.hpp"
#include "render/painter.hpp"

namespace app {
namespace {

// The longest cycle --cycle looks for: room for scenes that mix chains of different lengths
// (474 and 502 frames give 118974).
constexpr std::int64_t longest_cycle = 200000;

struct render_options {
    show_options show;
    std::int64_t frames = 0;
    bool cycle = false;
    std::string out;
    std::string size = "540x960";
    int width = 540, height = 960;
    int fps = 60;
    bool fps_given = false;
    std::string lights;               // with a .fseq --out: the lights file
    std::string compress;             // "zstd", or empty
};

// `render  [#####.....] 240/474 frames  12.3 s left`, redrawn in place at most ten times a second.
class progress_bar {
public:
    progress_bar(std::int64_t total, bool shown) : total_(std::max<std::int64_t>(total, 1)), shown_(shown) {}
    void update(std::int64_t done) {
        if (!shown_) return;
        const auto now = clock::now();
        if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double left = done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) : 0.0;
        constexpr int width = 30;
        const int filled = static_cast<int>(width * done / total_);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(stderr, "\rrender  [%s] %lld/%lld frames  %.1f s left ", bar.c_str(),
                     static_cast<long long>(done), static_cast<long long>(total_), left);
        std::fflush(stderr);
    }
    void finish() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }
    ~progress_bar() { finish(); }

private:
    using clock = std::chrono::steady_clock;
    std::int64_t total_;
    bool shown_;
    clock::time_point start_ = clock::now(), last_{};
};

// The show frames a render writes, first to last.
struct frame_range {
    std::int64_t first = 1, last = 0;
    std::int64_t steps() const noexcept { return last - first + 1; }
};

// Frames 1 to --frames, or one whole cycle of the show found by running it.
frame_range frames_to_render(const render_options& opt, const engine::build& b, const click_schedule& clicks,
                             bool tty) {
    if (!opt.cycle) return {1, opt.frames};
    if (tty) std::fputs("render  finding the show's cycle...", stderr);
    const show_cycle c = find_cycle(b, opt.show.scene, clicks, longest_cycle);
    if (tty)
        std::fprintf(stderr, " %lld frames from frame %lld\n", static_cast<long long>(c.length),
                     static_cast<long long>(c.first_frame));
    return {c.first_frame, c.first_frame + c.length - 1};
}

// One global GIF palette from frames sampled evenly over the range the file holds.
render::gif_options gif_palette_pass(const render_options& opt, const engine::build& b, const click_schedule& clicks,
                                     const frame_range& range, render::painter& painter, render::canvas& canvas) {
    render::gif_options g;
    g.fps = opt.fps;
    g.first_frame = range.first;
    g.steps = range.steps();
    const render::gif_timing timing(opt.fps, range.steps());
    const std::int64_t samples = std::min<std::int64_t>(timing.frames(), 32);
    const std::int64_t every = std::max<std::int64_t>(1, timing.frames() / samples) * timing.stride();
    render::palette_builder palette;
    run_headless(b, opt.show.scene, clicks, range.first, range.last, [&](engine::world& w) {
        if ((w.frame() - range.first) % every != 0) return;
        painter.draw(w.current(), canvas);
        palette.add(canvas);
    });
    g.palette = palette.build(255);
    return g;
}

// The writer for --out, by its kind; a GIF's palette pass runs the show once first.
std::unique_ptr<render::frame_sink> make_sink(const render_options& opt, const engine::build& b,
                                              const click_schedule& clicks, const frame_range& range,
                                              render::painter& painter, render::canvas& canvas) {
    const std::filesystem::path out(opt.out);
    const render::output_kind kind = *render::output_kind_of(out);  // checked already
    switch (kind) {
        case render::output_kind::png: {
            render::pattern_parse p = render::parse_frame_pattern(opt.out);
            if (p.pattern) return std::make_unique<render::png_frames_writer>(std::move(*p.pattern));
            return std::make_unique<render::png_frame_writer>(p.plain, range.last);
        }
        case render::output_kind::gif:
            return std::make_unique<render::gif_writer>(out, opt.width, opt.height,
                                                        gif_palette_pass(opt, b, clicks, range, painter, canvas));
        case render::output_kind::mp4:
        case render::output_kind::webm: {
            render::video_options v;
            v.kind = kind;
            v.fps = opt.fps;
            v.width = opt.width;
            v.height = opt.height;
            return std::make_unique<render::video_writer>(out, v);
        }
    }
    return nullptr;
}

int run_render(const render_options& opt) {
    const click_schedule clicks(opt.show.clicks);  // checked by the command line already
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const engine::build b = load_build_option(opt.show.build);
    check_scene_option(b, opt.show.scene);
    { headless_show probe(b, opt.show.scene, clicks); }  // a scene the build lacks is bad input before any work
    guard_outputs(b, opt.out, render::output_kind_of(opt.out) == render::output_kind::png);
    if (is_fseq(opt.out)) {
        fseq_render r;
        r.lights = opt.lights;
        r.out = opt.out;
        r.fps = opt.fps_given ? opt.fps : 40;
        r.zstd = opt.compress == "zstd";
        r.cycle = opt.cycle;
        r.steps = opt.frames;
        r.scene = opt.show.scene;
        return render_fseq(b, clicks, r);
    }

    const frame_range range = frames_to_render(opt, b, clicks, tty);
    warn_late_clicks(opt.show.clicks, range.last);
    run_problems problems(opt.show.strict);
    render::painter painter(b);
    render::canvas canvas(opt.width, opt.height);
    const std::unique_ptr<render::frame_sink> sink = make_sink(opt, b, clicks, range, painter, canvas);

    progress_bar bar(range.steps(), tty);
    run_headless(
        b, opt.show.scene, clicks, range.first, range.last,
        [&](engine::world& w) {
            if (sink->wants(w.frame())) {
                painter.draw(w.current(), canvas);
                sink->add(canvas, w.frame());
            }
            bar.update(w.frame() - range.first + 1);
        },
        problems.reporter());
    sink->finish();
    bar.finish();
    if (tty)
        std::fprintf(stderr, "render  wrote %s: frames %lld to %lld\n", opt.out.c_str(),
                     static_cast<long long>(range.first), static_cast<long long>(range.last));
    return problems.finish();
}

}  // namespace

void add_render_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<render_options>();
    CLI::App* sub = root.add_subcommand(
        "render",
        "Run the show headless and write it to a file: a PNG, numbered PNG frames, a looping GIF, "
        "or an .mp4/.webm video through the ffmpeg program. No display is needed.");
    CLI::Option* frames = sub->add_option("-n,--frames", opt->frames, "render frames 1 to N of the show")
        ->type_name("N")
        ->check(whole_number(1, most_frames));
    CLI::Option* cycle = sub->add_flag(
        "--cycle", opt->cycle,
        "render exactly one whole cycle of the show (found by running it headless until the picture "
        "repeats), starting where it loops seamlessly: 474 frames for 34-light chains, 502 for "
        "41-light ones");
    frames->excludes(cycle);
    sub->add_option("-o,--out", opt->out,
                    "file to write, by extension: FILE.gif, FILE.mp4, FILE.webm, or FILE.png for the "
                    "last frame; a %d or %0Nd in a .png name (e.g. frames/f%04d.png) writes every "
                    "frame, numbered by show frame; %% is a literal percent sign")
        ->type_name("FILE")
        ->required()
        ->check([](const std::string& text) -> std::string {
            if (is_fseq(text)) return {};
            if (!render::output_kind_of(text))
                return "\"" + text + "\": write a .png, .gif, .mp4, .webm or (with --lights) .fseq file";
            // Only a .png name can be a numbered-frame pattern; any other is taken as written.
            if (render::output_kind_of(text) != render::output_kind::png) return {};
            return render::parse_frame_pattern(text).error;
        });
    add_show_options(*sub, opt->show);
    sub->add_option("--size", opt->size, "picture size in pixels (default 540x960)")
        ->type_name("WxH")
        ->check([](const std::string& text) {
            int w, h;
            return parse_size(text, w, h);
        });
    sub->add_option("--fps", opt->fps,
                    "the file's frame rate: show steps per second of video or GIF time. A GIF shows "
                    "every second step at 60 (delays 3, 3, 4 cs), keeping the show's speed (default 60)")
        ->type_name("N")
        ->check(whole_number(1, 1000));
    add_lights_option(*sub, opt->lights,
                      "with --out FILE.fseq, write its pixels as an FSEQ v2 sequence (--fps default 40: "
                      "25 ms a frame)");
    sub->add_option("--compress", opt->compress,
                    "compress a .fseq file's frames (zstd blocks); default: uncompressed, which every "
                    "sequence player takes")
        ->type_name("zstd")
        ->check(CLI::IsMember({"zstd"}));
    sub->callback([opt, sub, &chosen] {
        if (!opt->cycle && opt->frames == 0)
            throw CLI::ValidationError("render needs --frames N or --cycle");
        opt->fps_given = sub->count("--fps") > 0;
        if (is_fseq(opt->out) && opt->lights.empty())
            throw CLI::ValidationError("--out", "\"" + opt->out + "\": a .fseq file needs --lights FILE");
        if (!is_fseq(opt->out) && !opt->lights.empty())
            throw CLI::ValidationError("--lights", "the lights' pixels are written to a .fseq file; give --out FILE.fseq");
        if (!is_fseq(opt->out) && !opt->compress.empty())
            throw CLI::ValidationError("--compress", "only .fseq files are compressed");
        parse_size(opt->size, opt->width, opt->height);
        const auto kind = render::output_kind_of(opt->out);
        if ((kind == render::output_kind::mp4 || kind == render::output_kind::webm) &&
            (opt->width % 2 || opt->height % 2))
            throw CLI::ValidationError("--size", "\"" + opt->size + "\": video needs an even width and height");
        chosen = [opt] { return run_render(*opt); };
    });
}

}  // namespace app
