// Sequence files and lights checks for the subcommands. A file frame k holds the show's state
// after step floor(k x 60 x step / 1000) + 1 (counted from the cycle's first frame with --cycle),
// so the file plays at the show's pace whatever its step time.
#include "lights_cmd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "commands.hpp"
#include "engine/errors.hpp"
#include "files/atomic_file.hpp"
#include "files/json_reader.hpp"
#include "files/quote.hpp"
#include "lights/fseq.hpp"
#include "lights/lights_file.hpp"
#include "lights/pixels.hpp"
#include "outputs/outputs.hpp"
#include "player/cycle.hpp"
#include "player/headless.hpp"

namespace app {
namespace {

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

void add_fseq_options(CLI::App& sub, bool& sparse, std::string& media) {
    sub.add_flag("--sparse", sparse,
                 "a .fseq file holds only the channels the lights file maps, as sparse ranges (players "
                 "that take a part of a big sequence); default: every channel of every output");
    sub.add_option("--media", media,
                   "the music a .fseq file goes with, stored in its media header (mf) as given: players "
                   "play that file with the sequence")
        ->type_name("FILE")
        ->check([](const std::string& text) -> std::string {
            if (text.empty()) return "expected a file name";
            if (text.size() > 4096) return "a file name of at most 4096 bytes";
            return {};
        });
}

bool reload_play_lights(lights::live_output& out, const std::string& file, std::string& text, const engine::build& b,
                        bool new_build, std::string& failed) {
    try {
        std::string now = engine::json::read_file(file, file);
        if (now != text) {
            out.reload(lights::parse_lights(file, now), b);
            text = std::move(now);
            std::fprintf(stderr, "lightshow: reloaded %s\n", file.c_str());
            return true;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lightshow: the lights file did not reload: %s; the last good one plays on\n", e.what());
        if (failed.empty()) failed = e.what();
    }
    if (!new_build) return true;
    try {
        out.rebuild(b);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lightshow: the build did not reload: %s\n", e.what());
        failed = e.what();
        return false;
    }
}

namespace {

// The file frames to write and the show step file frame 0 holds: steps 1 to r.steps, or a
// whole number of the show's cycles that is also a whole number of file frames.
std::pair<std::int64_t, std::int64_t> fseq_frames(const engine::build& b, const click_schedule& clicks,
                                                  const fseq_render& r, int step_ms, bool tty) {
    if (!r.cycle) return {lights::frames_for_steps(r.steps, step_ms), 1};
    if (tty) std::fputs("render  finding the show's cycle...", stderr);
    const show_cycle c = find_cycle(b, r.scene, clicks, longest_cycle);
    std::int64_t cycles = 0;
    const std::int64_t frames = lights::seamless_frames(c.length, step_ms, cycles);
    if (frames > most_cycle_frames)
        throw std::runtime_error("a seamless file of a " + std::to_string(c.length) + "-step cycle at " +
                                 std::to_string(step_ms) + " ms a frame would take " + std::to_string(frames) +
                                 " frames; choose another --fps");
    if (tty)
        std::fprintf(stderr, " %lld steps from step %lld: %lld frames, %lld %s\n", static_cast<long long>(c.length),
                     static_cast<long long>(c.first_frame), static_cast<long long>(frames),
                     static_cast<long long>(cycles), cycles == 1 ? "cycle" : "cycles");
    return {frames, c.first_frame};
}

// The channels the lights file's ranges fill, as sparse ranges of the whole layout (outputs in
// file order, each its channels per pixel x its highest pixel + 1).
std::vector<lights::fseq_range> mapped_ranges(const lights::lights_file& f) {
    std::vector<lights::fseq_range> used;
    std::int64_t offset = 0;
    for (const lights::output_desc& o : f.outputs) {
        for (const lights::pixel_range& p : o.pixels)
            used.push_back({static_cast<std::uint32_t>(offset + std::int64_t{p.start} * o.channels_per_pixel),
                            static_cast<std::uint32_t>(p.pixel_count() * o.channels_per_pixel)});
        offset += o.channels();
    }
    return lights::fseq_sparse_ranges(std::move(used));
}

// The header's id: SOURCE_DATE_EPOCH, when set, as the microsecond time players write there;
// else none, and the writer derives it from the content. Either way the same run gives the same
// bytes.
std::optional<std::uint64_t> fseq_id() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long seconds = std::strtoull(epoch, &end, 10);
    if (*end || errno || *epoch == '-' || seconds > 18446744073709ull)
        throw std::runtime_error("SOURCE_DATE_EPOCH: expected whole seconds since 1970, got " +
                                 engine::in_quotes(epoch));
    return std::uint64_t{seconds} * 1000000u;
}

}  // namespace

int render_fseq(const engine::build& b, const click_schedule& clicks, const fseq_render& r) {
    const lights::lights_file f = lights::load_lights(r.lights);
    lights::require_sendable(f);
    if (f.channels() == 0) throw engine::load_error(f.file + ": outputs: no output has any pixels");
    const lights::pixel_map map(f, b);
    const int step_ms = lights::fseq_step_ms(r.fps);
    if (step_ms < 25)
        std::fprintf(stderr,
                     "lightshow: note: %d ms a frame is faster than many sequence players take (25 ms, --fps 40)\n",
                     step_ms);
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const auto [frames, first] = fseq_frames(b, clicks, r, step_ms, tty);
    if (frames > 0xffffffffLL) throw std::runtime_error("more frames than a sequence file holds");
    const std::int64_t last_step = frames > 0 ? lights::show_step_of_frame(frames - 1, step_ms, first) : 0;

    lights::fseq_options o;
    o.frames = static_cast<std::uint32_t>(frames);
    o.step_ms = step_ms;
    o.compression = r.zstd ? lights::fseq_compression::zstd : lights::fseq_compression::none;
    o.producer = "lightshow 0.1.0";
    o.media = r.media;
    if (r.sparse) o.ranges = mapped_ranges(f);
    o.channels = static_cast<std::uint32_t>(map.channels());
    if (r.sparse) {
        o.channels = 0;
        for (const auto& x : o.ranges) o.channels += x.count;
    }
    o.id = fseq_id();
    render::atomic_file file(r.out);  // a signal or a failure leaves nothing behind
    lights::fseq_writer out(file.fd(), std::move(o), engine::path_in_quotes(r.out));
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
    file.commit();
    if (tty)
        std::fprintf(stderr, "render  wrote %s: %lld frames of %zu channels, %d ms a frame\n", r.out.c_str(),
                     static_cast<long long>(frames), map.channels(), step_ms);
    return problems.finish();
}

}  // namespace app
