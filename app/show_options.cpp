// The command-line options that say which show runs: one declaration, label and help text for
// every subcommand that takes them.
#include "app/clicks.hpp"
#include "commands.hpp"

namespace app {

void add_build_option(CLI::App& sub, std::string& build) {
    sub.add_option("--build", build, "build file to load (default: the shipped build)")->type_name("FILE");
}

void add_scene_option(CLI::App& sub, int& scene) {
    sub.add_option("--scene", scene, "build index of the first scene")
        ->type_name("N")
        ->capture_default_str()
        ->check(non_negative());
}

void add_click_option(CLI::App& sub, std::vector<std::string>& clicks) {
    sub.add_option("--click", clicks,
                   "click the button of OBJECT in frame FRAME (frames count from 1); repeatable, "
                   "clicks of one frame are dispatched in the order given")
        ->type_name("OBJECT@FRAME")
        ->check([](const std::string& text) { return parse_click(text).error; });
}

void add_show_options(CLI::App& sub, show_options& opt) {
    add_build_option(sub, opt.build);
    add_scene_option(sub, opt.scene);
    add_click_option(sub, opt.clicks);
}

}  // namespace app
