// `lightshow timeline`: runs the show headless and draws the whole run as one PNG: a band per
// light chain, one row per light and one column per frame, with the phase changes marked.
#include <memory>
#include <string>

#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "files/quote.hpp"
#include "outputs/outputs.hpp"
#include "outputs/timeline.hpp"
#include "player/cycle.hpp"
#include "player/headless.hpp"

namespace app {
namespace {

// Beyond this the picture (wrapped into strips of 1000 frames) grows past what viewers show well.
constexpr std::int64_t most_columns = 20000;

struct timeline_options {
    show_options show;
    std::int64_t frames = 0;
    bool cycle = false;
    std::string out;
};

int run_timeline(const timeline_options& opt) {
    const click_schedule clicks(opt.show.clicks);  // checked by the command line already
    const engine::build b = load_show_build(opt.show);
    check_scene_option(b, opt.show.scene);
    check_click_objects(b, opt.show.clicks);
    const auto folders = guard_outputs(b, opt.out, false);  // the name is taken as written, `%` and all
    // One whole cycle, from where it loops seamlessly, as render --cycle writes it.
    std::int64_t first = 1, last = opt.frames;
    if (opt.cycle) {
        const show_cycle c = find_cycle(b, opt.show.scene, clicks, most_columns);
        first = c.first_frame;
        last = c.first_frame + c.length - 1;
    }
    warn_late_clicks(clicks, last);
    run_problems problems(opt.show.strict);
    render::timeline t;
    run_headless(
        b, opt.show.scene, clicks, first, last, [&](engine::world& w) { t.record(w.current(), w.frame()); },
        problems.reporter());
    const int status = problems.finish();
    const render::canvas picture = t.draw();
    render::write_png(opt.out, picture);
    if (folders) folders->keep();  // the picture is written
    return status;
}

}  // namespace

void add_timeline_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<timeline_options>();
    CLI::App* sub =
        root.add_subcommand("timeline",
                            "Run the show headless and draw it as one PNG: for every light chain a band with a row per "
                            "light and a column per frame, each cell the light's shown alpha, the phases marked above "
                            "(sweeps show as diagonals, flashes as alternating stripes).");
    CLI::Option* frames =
        sub->add_option("-n,--frames", opt->frames, "draw frames 1 to N (runs longer than 1500 frames wrap)")
            ->type_name("N")
            ->check(whole_number(1, most_columns));
    CLI::Option* cycle =
        sub->add_flag("--cycle", opt->cycle,
                      "draw exactly one whole cycle of the show, from where it loops seamlessly, as render --cycle "
                      "writes it: 474 frames for 34-light chains, 502 for 41-light ones");
    frames->excludes(cycle);
    sub->add_option("-o,--out", opt->out, "the PNG file to write")
        ->type_name("FILE")
        ->required()
        ->check([](const std::string& text) -> std::string {
            if (render::output_kind_of(text) != render::output_kind::png)
                return engine::path_in_quotes(text) + ": the timeline is a .png picture";
            return {};
        });
    add_show_options(*sub, opt->show);
    sub->callback([opt, &chosen] {
        if (!opt->cycle && opt->frames == 0) throw CLI::ValidationError("timeline needs --frames N or --cycle");
        chosen = [opt] { return run_timeline(*opt); };
    });
}

}  // namespace app
