// `lightshow check`: loads a build as the show would (so every load error surfaces) and lists
// what its components will not find when they run, one problem a line, without running it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "engine/build.hpp"
#include "files/check.hpp"
#include "files/load.hpp"
#include "lights_cmd.hpp"

namespace app {
namespace {

int run_check(const std::string& file_option, const std::string& build_option, const std::string& lights_file) {
    const engine::build b = load_chosen_build(file_option, build_option);  // load_error: main answers it
    b.sprites->decode_all(true);  // every sprite's pixels too (larger copies included), as the show may draw them
    const std::filesystem::path& file = b.file;
    std::vector<std::string> problems = engine::check_build(b);
    if (!lights_file.empty())
        for (std::string& p : check_lights_option(lights_file, b)) problems.push_back(std::move(p));

    for (const std::string& w : engine::check_warnings(b)) std::cout << "warning: " << w << '\n';
    if (problems.empty()) {
        std::cout << file.string() << ": " << b.scenes.size() << (b.scenes.size() == 1 ? " scene" : " scenes");
        if (!lights_file.empty()) std::cout << " and " << lights_file;
        std::cout << ", no problems\n";
        return 0;
    }
    for (const auto& p : problems) std::cout << p << '\n';
    flush_stdout();  // the list is out before the count on stderr, or the run fails
    std::cerr << "lightshow: " << file.string() << (lights_file.empty() ? "" : " and " + lights_file) << ": "
              << problems.size() << (problems.size() == 1 ? " problem\n" : " problems\n");
    return 1;
}

}  // namespace

void add_check_command(CLI::App& root, command& chosen) {
    auto file = std::make_shared<std::string>();
    auto build = std::make_shared<std::string>();
    auto lights = std::make_shared<std::string>();
    CLI::App* sub = root.add_subcommand(
        "check", "Validate a build and its scenes, and list what the components will not find at run time.");
    add_file_argument(*sub, *file);
    add_build_option(*sub, *build);
    add_lights_option(*sub, *lights, "check it against the build as well");
    sub->footer(
        "The build and every scene it lists are loaded as the show loads them: malformed JSON, unknown\n"
        "keys, wrong types, paths that leave the build folder, unreadable or non-PNG sprites and button\n"
        "bindings to a missing object, component or action are load errors (a message on stderr, exit 1).\n"
        "\n"
        "Then each component on an active object is checked for what it looks up while the show runs: an\n"
        "active object for every light name, a sprite renderer on each light and on its own object. A\n"
        "scene switch whose scene the build lacks is reported wherever it is. Each problem is printed on\n"
        "stdout as one line naming the scene file, the component's object and type, and what is missing.\n"
        "\n"
        "With --lights FILE, the lights file is loaded as play and render load it, then checked for\n"
        "pixel ranges that overlap on one output, lights that no scene of the build has, universes out of\n"
        "range (E1.31 1 to 63999, Art-Net 0 to 32767) and pixels past what a protocol can address.\n"
        "\n"
        "Exit status: 0 no problems, 1 problems found or a load error, 2 bad command line.");
    sub->callback([file, build, lights, &chosen] {
        chosen = [file, build, lights] { return run_check(*file, *build, *lights); };
    });
}

}  // namespace app
