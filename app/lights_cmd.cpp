// Sequence files and lights checks for the subcommands. A file frame k holds the show's state
// after step floor(k x 60 x step / 1000) + 1 (counted from the cycle's first frame with --cycle),
// so the file plays at the show's pace whatever its step time.
#include "lights_cmd.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "app/cycle.hpp"
#include "app/headless.hpp"
#include "commands.hpp"
#include "engine/errors.hpp"
#include "lights/fseq.hpp"
#include "lights/lights_file.hpp"
#include "lights/pixels.hpp"
#include "render/outputs.hpp"

namespace app {
namespace {

// The longest cycle --cycle looks for, as render's other outputs.
constexpr std::int64_t longest_cycle = 200000;
// The most file frames --cycle may take to reach a whole number of cycles.
constexpr std::int64_t most_cycle_frames = 10'000'000;

}  // namespace

void add_lights_option(CLI::App& sub, std::string& file, const std::string& use) {
    sub.add_option("--lights", file,
                   "lights file: which scene lights feed which pixels of which LED controller (DDP, E1.31, "
                   "Art-Net); " +
                       use)
        ->type_name("FILE");
}

std::unique_ptr<lights::live_output> open_play_lights(const std::string& file, const engine::build& b) {
    return std::make_unique<lights::live_output>(lights::load_lights(file), b);
}

std::vector<std::string> check_lights_option(const std::string& file, const engine::build& b) {
    return lights::check_lights(lights::load_lights(file), b);
}

bool is_fseq(const std::string& out) { return out.size() > 5 && out.compare(out.size() - 5, 5, ".fseq") == 0; }

int render_fseq(const engine::build& b, const click_schedule& clicks, const fseq_render& r) {
    const lights::lights_file f = lights::load_lights(r.lights);
    lights::require_sendable(f);
    if (f.channels() == 0) throw engine::load_error(f.file + ": outputs: no output has any pixels");
    if (f.channels() > 0xffffffffLL) throw engine::load_error(f.file + ": more channels than a sequence file holds");
    const lights::pixel_map map(f, b);
    const int step_ms = lights::fseq_step_ms(r.fps);
    if (step_ms < 25)
        std::fprintf(stderr,
                     "lightshow: note: %d ms a frame is faster than many sequence players take (25 ms, --fps 40)\n",
                     step_ms);
    const bool tty = ::isatty(STDERR_FILENO) == 1;

    std::int64_t first = 1, frames = lights::frames_for_steps(r.steps, step_ms);
    if (r.cycle) {
        if (tty) std::fputs("render  finding the show's cycle...", stderr);
        const show_cycle c = find_cycle(b, r.scene, clicks, longest_cycle);
        std::int64_t cycles = 0;
        frames = lights::seamless_frames(c.length, step_ms, cycles);
        if (frames > most_cycle_frames)
            throw std::runtime_error("a seamless file of a " + std::to_string(c.length) + "-step cycle at " +
                                     std::to_string(step_ms) + " ms a frame would take " + std::to_string(frames) +
                                     " frames; choose another --fps");
        first = c.first_frame;
        if (tty)
            std::fprintf(stderr, " %lld steps from step %lld: %lld frames, %lld %s\n", static_cast<long long>(c.length),
                         static_cast<long long>(first), static_cast<long long>(frames), static_cast<long long>(cycles),
                         cycles == 1 ? "cycle" : "cycles");
    }
    if (frames > 0xffffffffLL) throw std::runtime_error("more frames than a sequence file holds");
    const std::int64_t last_step = frames > 0 ? lights::show_step_of_frame(frames - 1, step_ms, first) : 0;

    lights::fseq_writer out(r.out, static_cast<std::uint32_t>(map.channels()), static_cast<std::uint32_t>(frames),
                            step_ms, r.zstd ? lights::fseq_compression::zstd : lights::fseq_compression::none,
                            "lightshow 0.1.0");
    const render::removed_on_signal unfinished(out.temporary());  // Ctrl-C leaves no part file
    const render::removed_on_signal taken_back(out.temp_path());
    std::vector<std::uint8_t> channels(map.channels());
    warn_late_clicks(clicks, last_step);
    run_problems problems(r.strict);
    headless_show show(b, r.scene, clicks, problems.reporter());
    for (std::int64_t k = 0; k < frames; ++k) {
        const std::int64_t step = lights::show_step_of_frame(k, step_ms, first);
        while (show.frame() < step) show.step();
        map.fill(show.world().current(), channels);
        out.add(channels);
    }
    out.finish();
    if (tty)
        std::fprintf(stderr, "render  wrote %s: %lld frames of %zu channels, %d ms a frame\n", r.out.c_str(),
                     static_cast<long long>(frames), map.channels(), step_ms);
    return problems.finish();
}

}  // namespace app
