// `lightshow render`: runs the show headless and writes what the painter draws to a file: one
// PNG, numbered PNG frames, an animated GIF or a video through ffmpeg. The show runs on this
// thread; its frames are drawn and encoded by a pool of workers (render_export.hpp).
// The file plays at --fps while the show keeps its own speed (times --speed); `--cycle` finds
// the show's cycle so the file loops seamlessly. A progress bar goes to stderr on a terminal.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "files/quote.hpp"
#include "lights_cmd.hpp"
#include "outputs/export_pipeline.hpp"
#include "outputs/formats.hpp"
#include "outputs/outputs.hpp"
#include "player/cycle.hpp"
#include "player/frame_timing.hpp"
#include "player/headless.hpp"
#include "render_export.hpp"

namespace app {
namespace {

struct render_options {
    show_options show;
    std::int64_t frames = 0;  // show steps: frames 1 to N of the show, whatever the file's rate
    std::string duration;     // --duration: the file's length, turned into `frames`
    std::string format;       // --format: what `-o -` writes (png, gif or fseq)
    bool to_stdout = false;   // -o -: written to a private temporary file, then to standard output
    bool cycle = false;
    std::string out;
    std::string size = "540x960";
    int width = 540, height = 960;
    int fps = 0;  // 0: by the output (30 for a GIF, 40 for FSEQ, else 60)
    bool fps_given = false;
    std::string speed = "1";
    ratio show_speed;      // read from `speed`
    int jobs = 0;          // 0: the machine's cores
    std::string lights;    // with a .fseq --out: the lights file
    std::string compress;  // "zstd", or empty
    bool sparse = false;   // .fseq: only the mapped channels
    std::string media;     // .fseq: the music it goes with
    bool verbose = false;
    bool no_buttons = false;  // --no-buttons: the scenes without their buttons, as a wallpaper shows them
};

// Seconds from a --duration text: "90", "2.5", "45s", "1m30s", "1h"; nullopt for anything
// else, zero, or more than a day.
std::optional<double> seconds_of(const std::string& text) {
    // Parts of a number and a unit each, in the order h, m, s; the last may go without its "s".
    double total = 0;
    std::size_t at = 0;
    int last_unit = -1;  // 0 h, 1 m, 2 s
    while (at < text.size()) {
        const std::size_t start = at;
        while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
        if (at == start) return std::nullopt;
        const std::string number = text.substr(start, at - start);
        if (std::count(number.begin(), number.end(), '.') > 1 || number.front() == '.' || number.back() == '.')
            return std::nullopt;
        const char unit = at < text.size() ? text[at++] : 's';
        const int u = unit == 'h' ? 0 : unit == 'm' ? 1 : unit == 's' ? 2 : -1;
        if (u <= last_unit || (u < 2 && number.find('.') != std::string::npos)) return std::nullopt;
        last_unit = u;
        total += std::stod(number) * (u == 0 ? 3600 : u == 1 ? 60 : 1);
    }
    if (!(total > 0) || total > 86400) return std::nullopt;
    return total;
}

// A seamless loop over more cycles than this is refused: the file would be needlessly long.
constexpr std::int64_t most_loop_cycles = 100;

// The --out format: known once the command line is read.
const render::output_format& format_of(const render_options& opt) { return *render::format_of(opt.out); }

std::vector<std::string> format_names() {
    std::vector<std::string> names;
    for (const render::output_format& f : render::output_formats()) names.emplace_back(f.name);
    return names;
}

int fps_of(const render_options& opt) { return opt.fps > 0 ? opt.fps : format_of(opt).default_fps; }

// The frames over show frames 1 to --frames, or the shortest seamless loop of the show's cycle.
// Throws CLI::ValidationError when the rate and speed allow no loop of reasonable length.
export_plan plan_export(const render_options& opt, const engine::build& b, const click_schedule& clicks, bool tty) {
    export_plan plan;
    plan.timing = frame_timing(fps_of(opt), opt.show_speed);
    if (!opt.cycle) {
        plan.frames = plan.timing.frames_for(opt.frames);
        return plan;
    }
    if (tty) std::fputs("render  finding the show's cycle...", stderr);
    const show_cycle c = find_cycle(b, opt.show.scene, clicks, longest_cycle);
    const frame_timing::loop loop = plan.timing.loop_of(c.length);
    if (tty)
        std::fprintf(stderr, " %lld frames from frame %lld\n", static_cast<long long>(c.length),
                     static_cast<long long>(c.first_frame));
    if (loop.cycles > most_loop_cycles) {
        const double per_cycle = static_cast<double>(loop.frames) / static_cast<double>(loop.cycles);
        char text[400];
        std::snprintf(text, sizeof text,
                      "cannot loop seamlessly at %d frames a second and speed %s: one cycle of the show "
                      "(%lld show frames) is %.2f file frames, and a whole number of frames takes %lld "
                      "cycles; choose a rate that divides %lld, e.g. 30 or 60",
                      fps_of(opt), opt.speed.c_str(), static_cast<long long>(c.length), per_cycle,
                      static_cast<long long>(loop.cycles), static_cast<long long>(c.length * show_steps_per_second));
        throw CLI::ValidationError("--fps", text);
    }
    if (tty && loop.cycles > 1)
        std::fprintf(stderr, "render  %lld cycles make a whole number of frames: %lld frames\n",
                     static_cast<long long>(loop.cycles), static_cast<long long>(loop.frames));
    plan.first = c.first_frame;
    plan.frames = loop.frames;
    return plan;
}

// What the format's sink is made from.
render::sink_request sink_request_for(const render_options& opt, const export_plan& plan, int jobs) {
    render::sink_request r;
    r.out = opt.out;
    r.width = opt.width;
    r.height = opt.height;
    r.fps = fps_of(opt);
    r.first = plan.first;
    r.frames = plan.frames;
    r.jobs = jobs;
    return r;
}

// Draws the show into the file --out names: a long WebM in pieces side by side, any other file
// through one pipeline, where a format that needs a first pass (a GIF's palette) runs the show
// over the file's frames once before its sink is made.
void write_export(const render_options& opt, const export_show& show, render::sink_request r, progress_bar& bar,
                  error_reporter* errors) {
    const render::output_format& format = format_of(opt);
    if (format.make_pieces)
        if (const std::unique_ptr<render::video_pieces> pieces = format.make_pieces(r)) {
            export_in_pieces(show, *pieces, r.jobs, &bar, errors);
            return;
        }
    render::export_pipeline pipeline(show.build, show.width, show.height, r.jobs, show.buttons);
    // Only the writing pass counts the show's problems: a first pass would count them twice.
    r.first_pass = [&](render::frame_sink& sink, const std::function<bool(std::int64_t)>& take) {
        run_export(show, pipeline, sink, nullptr, nullptr, {0, -1, take});
    };
    const std::unique_ptr<render::frame_sink> sink = format.make_sink(r);
    run_export(show, pipeline, *sink, &bar, errors);
    sink->finish();
}

// The export's workers: --jobs (or the cores), no more than the frames or the memory holds.
int workers_for(const render_options& opt, const export_plan& plan) {
    const render::export_jobs j = render::jobs_for_export(
        opt.jobs > 0 ? opt.jobs : render::default_jobs(opt.width, opt.height), plan.frames, opt.width, opt.height);
    if (opt.verbose && !j.note.empty()) std::fprintf(stderr, "lightshow: %s\n", j.note.c_str());
    return j.jobs;
}

int run_render(const render_options& opt) {
    const click_schedule clicks(opt.show.clicks);  // checked by the command line already
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const engine::build b = load_show_build(opt.show);
    check_scene_option(b, opt.show.scene);
    check_click_objects(b, opt.show.clicks);
    { headless_show probe(b, opt.show.scene, clicks); }  // a scene the build lacks is bad input before any work
    const render::output_format& format = format_of(opt);
    const auto folders = guard_outputs(b, opt.out, format.numbered, opt.lights);
    if (format.lights) {
        fseq_render r;
        r.lights = opt.lights;
        r.out = opt.out;
        r.fps = fps_of(opt);
        r.zstd = opt.compress == "zstd";
        r.sparse = opt.sparse;
        r.media = opt.media;
        r.cycle = opt.cycle;
        r.steps = opt.frames;
        r.scene = opt.show.scene;
        r.strict = opt.show.strict;
        const int status = render_fseq(b, clicks, r);  // 1 only for --strict: the file is written
        if (folders) folders->keep();
        return status;
    }

    export_plan plan;
    try {
        plan = plan_export(opt, b, clicks, tty);
    } catch (const CLI::ValidationError& e) {
        if (tty) std::fputc('\n', stderr);
        std::fprintf(stderr, "lightshow: %s\n", e.what());
        return 2;
    }
    warn_late_clicks(clicks, plan.last());
    run_problems problems(opt.show.strict);
    const int jobs = workers_for(opt, plan);
    progress_bar bar(plan.frames, tty);
    try {
        const export_show show{b, opt.show.scene, clicks, plan, opt.width, opt.height, !opt.no_buttons};
        write_export(opt, show, sink_request_for(opt, plan, jobs), bar, problems.reporter());
    } catch (const std::bad_alloc&) {
        if (tty) std::fputc('\n', stderr);
        throw std::runtime_error("out of memory (the system would give no more) drawing " + std::to_string(jobs) +
                                 (jobs == 1 ? " frame" : " frames") + " of " + opt.size + " at once: " +
                                 (jobs > 1 ? "fewer --jobs or a smaller --size" : "a smaller --size") + " needs less");
    }
    if (folders) folders->keep();
    bar.finish();
    if (tty)
        std::fprintf(stderr, "render  wrote %s: %lld frames at %d a second, show frames %lld to %lld\n",
                     opt.out.c_str(), static_cast<long long>(plan.frames), fps_of(opt),
                     static_cast<long long>(plan.first), static_cast<long long>(plan.last()));
    return problems.finish();
}

}  // namespace

// `-o -`: the kind from --format (or fseq with --lights, else png), written to a file of a folder
// of our own that the run makes and takes back like any output folder, then copied out.
void choose_standard_output(render_options& opt) {
    const std::string kind = !opt.format.empty() ? opt.format : opt.lights.empty() ? "png" : "fseq";
    if (!render::format_of("out." + kind)->streams)
        throw CLI::ValidationError("--format", kind + " cannot go to standard output: ffmpeg goes back to finish it");
    if (::isatty(STDOUT_FILENO) == 1)
        throw CLI::ValidationError("--out", "-: standard output is a terminal; pipe it to a program or give a file");
    static const unsigned long long tag =
        static_cast<unsigned long long>(::getpid()) << 20 ^
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    opt.out = (std::filesystem::temp_directory_path() / ("lightshow-stdout-" + std::to_string(tag)) / ("out." + kind))
                  .string();
    opt.to_stdout = true;
}

int render_to_standard_output(const render_options& opt) {
    const std::filesystem::path file = opt.out;
    struct remove_after {
        std::filesystem::path folder;
        ~remove_after() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{file.parent_path()};
    const int code = run_render(opt);
    if (code != 0) return code;
    std::ifstream in(file, std::ios::binary);
    std::string chunk(1 << 16, '\0');
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        write_stdout(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    if (in.bad()) throw std::runtime_error("cannot read back " + file.string());
    flush_stdout();
    return 0;
}

namespace {

// How much of the show the file holds: --frames, --cycle or --duration.
void add_length_options(CLI::App* sub, const std::shared_ptr<render_options>& opt) {
    CLI::Option* frames = sub->add_option("-n,--frames", opt->frames,
                                          "render the show's steps 1 to N: N/60 seconds of the show "
                                          "(N counts the show's 60 steps a second, not the file's frames, "
                                          "which follow --fps; --duration gives the file's length instead)")
                              ->type_name("N")
                              ->check(whole_number(1, most_frames));
    CLI::Option* cycle =
        sub->add_flag("--cycle", opt->cycle,
                      "render exactly one whole cycle of the show (found by running it headless until the picture "
                      "repeats), starting where it loops seamlessly: 474 show frames for 34-light chains, 502 for "
                      "41-light ones; at a rate that does not divide them, the fewest cycles that make whole frames");
    frames->excludes(cycle);
    CLI::Option* duration =
        sub->add_option("--duration", opt->duration,
                        "how long the file plays: seconds (90, 2.5) or with units (1m30s, 45s, 1h); as --frames "
                        "of the show's steps that many seconds take at --speed")
            ->type_name("TIME")
            ->check([](const std::string& text) -> std::string {
                if (seconds_of(text)) return {};
                return "\"" + text + "\" is not a time such as 90, 2.5, 45s or 1m30s (above 0, at most 24h)";
            });
    duration->excludes(frames)->excludes(cycle);
}

// The file and its pictures: --out, --size, --fps, --speed, --no-buttons, --jobs.
void add_file_options(CLI::App* sub, const std::shared_ptr<render_options>& opt) {
    sub->add_option("-o,--out", opt->out,
                    "file to write, by extension: FILE.gif, FILE.mp4, FILE.webm, or FILE.png for the "
                    "last frame; a %d or %0Nd in a .png name (e.g. frames/f%04d.png) writes every "
                    "frame, numbered from the first one's show frame, one a frame (so by show frame at the "
                    "default --fps and --speed); %% is a literal percent sign; FILE.fseq with --lights: "
                    "an LED sequence file")
        ->type_name("FILE")
        ->required()
        ->check([](const std::string& text) -> std::string {
            if (text == "-") return {};  // standard output, in --format
            const render::output_format* format = render::format_of(text);
            if (!format) return engine::path_in_quotes(text) + ": write " + render::format_choices();
            // Only a numbered format's name can be a pattern; any other is taken as written.
            return format->numbered ? render::parse_frame_pattern(text).error : std::string();
        });
    add_show_options(*sub, opt->show);
    sub->add_option("--size", opt->size, "picture size in pixels (default 540x960)")
        ->type_name("WxH")
        ->check([](const std::string& text) {
            int w, h;
            return parse_size(text, w, h);
        });
    sub->add_option("--fps", opt->fps,
                    "the file's frame rate; the show keeps its own speed of 60 steps a second, so "
                    "frame k shows the show as it stands k/fps seconds in (default: 60, and 30 for a "
                    "GIF, which takes at most 50 as browsers slow faster GIFs down)")
        ->type_name("N")
        ->check(whole_number(1, 1000));
    sub->add_option("--speed", opt->speed,
                    "how fast the show runs in the file: 0.5 for half speed, 2 for double (default 1)")
        ->type_name("X")
        ->check([](const std::string& text) {
            std::string error;
            parse_speed(text, error);
            return error;
        });
    sub->add_flag("--no-buttons", opt->no_buttons,
                  "leave the scenes' buttons out of the pictures, as the wallpaper and screensaver show them");
    sub->add_option("--jobs", opt->jobs,
                    "threads that draw and encode frames (default: the cores this process may use, fewer at "
                    "the largest sizes; never more than the frames, nor than memory holds); the file is the "
                    "same for every number")
        ->type_name("N")
        ->check(whole_number(1, 1024));
}

// The sequence file's options (--lights, --compress, --sparse, --media), --format and --verbose.
void add_sequence_options(CLI::App* sub, const std::shared_ptr<render_options>& opt) {
    add_lights_option(*sub, opt->lights,
                      "with --out FILE.fseq, write its pixels as an FSEQ v2 sequence (--fps default 40: "
                      "25 ms a frame)");
    sub->add_option("--compress", opt->compress,
                    "compress a .fseq file's frames (zstd blocks); default: uncompressed, which every "
                    "sequence player takes")
        ->type_name("zstd")
        ->check(CLI::IsMember({"zstd"}));
    add_fseq_options(*sub, opt->sparse, opt->media);
    sub->add_option("--format", opt->format,
                    "what -o - writes to standard output: png (the last frame, the default), gif, or fseq "
                    "(the default with --lights)")
        ->type_name("KIND")
        ->check(CLI::IsMember(format_names()));
    sub->add_flag("--verbose", opt->verbose,
                  "say on stderr when fewer workers draw than --jobs asks (fewer frames, or too little memory)");
}

// Once the command line is read: what one option means for another, and what the --out format
// refuses. Throws CLI::ValidationError.
void check_render_options(CLI::App* sub, const std::shared_ptr<render_options>& opt) {
    if (!opt->cycle && opt->frames == 0 && opt->duration.empty())
        throw CLI::ValidationError("render needs --frames N, --duration TIME or --cycle");
    opt->fps_given = sub->count("--fps") > 0;
    if (opt->out == "-") {
        choose_standard_output(*opt);
    } else if (!opt->format.empty()) {
        throw CLI::ValidationError("--format", "only with -o - (a file's name says its kind)");
    }
    const render::output_format& format = format_of(*opt);
    if (!format.lights && !opt->lights.empty())
        throw CLI::ValidationError("--lights", "the lights' pixels are written to a .fseq file; give --out FILE.fseq");
    if (!format.lights && !opt->compress.empty())
        throw CLI::ValidationError("--compress", "only .fseq files are compressed");
    if (!format.lights && (opt->sparse || !opt->media.empty()))
        throw CLI::ValidationError(opt->sparse ? "--sparse" : "--media", "only for a .fseq file");
    parse_size(opt->size, opt->width, opt->height);
    std::string error;
    opt->show_speed = *parse_speed(opt->speed, error);  // checked already
    if (!opt->duration.empty()) {
        // The show's steps that play in that long a file: seconds x 60 steps x the speed.
        const double steps = *seconds_of(opt->duration) * show_steps_per_second *
                             static_cast<double>(opt->show_speed.num) / static_cast<double>(opt->show_speed.den);
        opt->frames = std::max<std::int64_t>(1, std::llround(steps));
    }
    render::format_settings settings;
    settings.out = opt->out;
    settings.size = opt->size;
    settings.width = opt->width;
    settings.height = opt->height;
    settings.fps = opt->fps;
    settings.speed_given = sub->count("--speed") > 0;
    settings.lights_given = !opt->lights.empty();
    if (const auto refused = format.check(settings)) throw CLI::ValidationError(refused->option, refused->message);
}

}  // namespace

void add_render_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<render_options>();
    CLI::App* sub =
        root.add_subcommand("render",
                            "Run the show headless and write it to a file: a PNG, numbered PNG frames, a looping GIF, "
                            "or an .mp4/.webm video through the ffmpeg program. No display is needed.");
    add_length_options(sub, opt);
    add_file_options(sub, opt);
    add_sequence_options(sub, opt);
    sub->callback([opt, sub, &chosen] {
        check_render_options(sub, opt);
        chosen = [opt] { return opt->to_stdout ? render_to_standard_output(*opt) : run_render(*opt); };
    });
}

}  // namespace app
