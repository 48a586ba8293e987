// `lightshow trace`: runs the show headless and writes every component's state and every sprite
// renderer's sprite and tint as one JSON line per frame (the line itself is trace/'s).
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "player/headless.hpp"
#include "trace/trace_line.hpp"

namespace app {
namespace {

struct trace_options {
    show_options show;
    std::int64_t frames = 0;
};

int run_trace(const trace_options& opt) {
    const click_schedule clicks(opt.show.clicks);  // checked by the command line already
    const engine::build b = load_show_build(opt.show);
    check_scene_option(b, opt.show.scene);
    check_click_objects(b, opt.show.clicks);
    warn_late_clicks(clicks, opt.frames);
    run_problems problems(opt.show.strict);  // on stderr: stdout holds the trace alone
    std::string line;
    try {
        run_headless(
            b, opt.show.scene, clicks, 1, opt.frames,
            [&](engine::world& w) {
                line.clear();
                trace::append_frame(line, w);
                write_stdout(line);
            },
            problems.reporter());
    } catch (const stdout_error&) {
        throw;
    } catch (...) {
        flush_stdout();  // the frames before the bad input stay written
        throw;
    }
    flush_stdout();
    return problems.finish();
}

}  // namespace

void add_trace_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<trace_options>();
    CLI::App* sub =
        root.add_subcommand("trace", "Run the show headless and write each frame's state as one JSON line on stdout.");
    add_show_options(*sub, opt->show);
    sub->add_option("-n,--frames", opt->frames, "number of frames to run")
        ->type_name("N")
        ->required()
        ->check(non_negative(std::numeric_limits<std::int64_t>::max()));
    sub->callback([opt, &chosen] { chosen = [opt] { return run_trace(*opt); }; });
}

}  // namespace app
