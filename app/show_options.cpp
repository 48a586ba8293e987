// The command-line options that say which show runs: one declaration, label and help text for
// every subcommand that takes them.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli.hpp"
#include "commands.hpp"
#include "files/quote.hpp"
#include "player/clicks.hpp"

namespace app {

void add_build_option(CLI::App& sub, std::string& build) {
    sub.add_option("--build", build,
                   "build file to load, or a scene file to play on its own (default: build.json in the working "
                   "folder, else the shipped build)")
        ->type_name("FILE");
}

void add_file_argument(CLI::App& sub, std::string& file) {
    sub.add_option("FILE", file, "the build or scene file to play, as --build FILE")->type_name("FILE");
}

void add_no_rotate_option(CLI::App& sub, bool& no_rotate) {
    sub.add_flag("--no-rotate", no_rotate,
                 "play a rotating build scene by scene: no scene changes by itself, only by its buttons");
}

// Settles which file a command loads, in falling order: FILE or --build, then build.json in the
// working folder, then the shipped build. An empty string means "not given", so `--build ""` acts
// as if the option were absent.
std::filesystem::path chosen_build_file(const std::string& file, const std::string& build) {
    if (!file.empty() && !build.empty()) throw usage_error("give the build either as FILE or with --build, not both");
    if (!file.empty()) return file;
    if (!build.empty()) return build;
    std::error_code ec;
    // The error_code overload returns false when the file cannot be examined, so such a failure
    // falls through to the shipped build instead of throwing.
    if (std::filesystem::is_regular_file("build.json", ec)) return "build.json";
    return engine::default_build_file();
}

// Without rotation, the build's rotation and each scene's stay are cleared on the loaded copy
// only; the file on disk is untouched.
engine::build load_chosen_build(const std::string& file, const std::string& build, bool rotate) {
    engine::build b = engine::load_build_or_scene(chosen_build_file(file, build), components());
    if (!rotate) {
        b.rotation = {};
        for (engine::scene_desc& s : b.scenes) s.stay.reset();
    }
    return b;
}

std::string build_shown(const engine::build& b) {
    std::error_code ec;
    // Compares the files themselves, not their spelling, so a relative path or a link to the
    // shipped build is recognised too. An error here yields false, and the path is shown instead.
    if (std::filesystem::equivalent(b.file, engine::default_build_file(), ec)) return "shipped build";
    const std::filesystem::path file = std::filesystem::absolute(b.file, ec);
    // absolute() sets ec afresh, so an error left by equivalent() does not count here; if
    // absolute() itself fails, the path is shown as it was given.
    return (ec ? b.file : file.lexically_normal()).string();
}

engine::build load_show_build(const show_options& opt) {
    return load_chosen_build(opt.file, opt.build, !opt.no_rotate);
}

// The callback keeps a reference to `scene`, so that object must outlive the parsing of the
// command line.
void add_scene_option(CLI::App& sub, scene_choice& scene) {
    sub.add_option_function<std::string>(
           "-s,--scene",
           [&scene](const std::string& text) {
               // At most nine digits are taken as an index, so the largest, 999999999, fits an int
               // and stoi cannot overflow. Anything else is a name: "-1" and "1234567890" are
               // looked up as scene names, while a scene really named "7" can only be chosen by
               // its index.
               if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10) {
                   scene = {std::stoi(text), {}};
               } else {
                   scene = {0, text};
               }
           },
           "the first scene: its build index (default 0) or its name, as `lightshow scenes` lists them")
        ->type_name("N|NAME");
}

void add_click_option(CLI::App& sub, std::vector<std::string>& clicks) {
    sub.add_option("--click", clicks,
                   "click the button of OBJECT in frame FRAME (frames count from 1); repeatable, "
                   "clicks of one frame are dispatched in the order given")
        ->type_name("OBJECT@FRAME")
        // One value a --click, so a build or scene file after it stays the command's FILE.
        ->allow_extra_args(false)
        ->check([](const std::string& text) { return parse_click(text).error; });
}

// Must run before the show starts: it turns a chosen name into the index. An empty name means the
// choice was made by index, which is then checked against the range.
void check_scene_option(const engine::build& b, const scene_choice& choice) {
    const std::size_t n = b.scenes.size();
    if (!choice.name.empty()) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < n; ++i) {
            names.push_back(engine::scene_name(b.scenes[i]));
            if (names.back() == choice.name) {
                // Stored through the const reference, so whoever is handed the same choice
                // afterwards finds the resolved index. When several scenes share a name, the first
                // one wins.
                choice.index = static_cast<int>(i);
                return;
            }
        }
        // The loop ended without a match, so `names` now holds every scene's name, and the message
        // below can list them all by index.
        const std::string near = nearest(choice.name, names);
        throw usage_error("--scene " + engine::in_quotes(choice.name) + ": " + b.file.string() +
                          " has no scene of that name (" +
                          [&] {
                              std::string all;
                              for (std::size_t i = 0; i < n; ++i)
                                  all += (i ? ", " : "") + std::to_string(i) + " " + names[i];
                              return all;
                          }() +
                          ")" + (near.empty() ? std::string() : "; did you mean " + engine::in_quotes(near) + "?"));
    }
    const int scene = choice.index;
    // The sign is tested before the cast, since a negative int would become a huge size_t. With 3
    // scenes, index 3 is refused as outside 0 to 2.
    if (scene < 0 || static_cast<std::size_t>(scene) >= n)
        throw usage_error("--scene " + std::to_string(scene) + ": " + b.file.string() + " has " +
                          (n == 1 ? std::string("one scene (0)")
                                  : std::to_string(n) + " scenes (0 to " + std::to_string(n - 1) + ")"));
}

// Looks through all scenes, not just the first one chosen, because a click may come after a scene
// change.
void check_click_objects(const engine::build& b, const std::vector<std::string>& clicks) {
    std::vector<std::string> names, buttons;
    for (const engine::scene_desc& s : b.scenes)
        for (const engine::object_desc& o : s.objects) {
            names.push_back(o.name);
            // Any object's name passes the check, but only objects with a button are offered as
            // suggestions.
            if (o.button) buttons.push_back(o.name);
        }
    for (const std::string& text : clicks) {
        const std::optional<scheduled_click> c = parse_click(text).click;
        // Text that does not parse is skipped here; the check on --click already refuses it.
        if (!c || std::find(names.begin(), names.end(), c->object) != names.end()) continue;
        const std::string n = nearest(c->object, buttons);
        throw usage_error("--click " + engine::in_quotes(text) + ": no scene of " + b.file.string() +
                          " has an object named " + engine::in_quotes(c->object) +
                          (n.empty() ? std::string() : "; did you mean " + engine::in_quotes(n) + "?"));
    }
}

void add_show_options(CLI::App& sub, show_options& opt) {
    add_file_argument(sub, opt.file);
    add_build_option(sub, opt.build);
    add_no_rotate_option(sub, opt.no_rotate);
    add_scene_option(sub, opt.scene);
    add_click_option(sub, opt.clicks);
    sub.add_flag("--strict", opt.strict,
                 "exit 1 when a component meets a problem while the show runs (a missing light, a chain "
                 "without a sprite renderer); without it such problems are only told on stderr");
}

void warn_late_clicks(const click_schedule& clicks, std::int64_t last_frame) {
    for (const scheduled_click& c : clicks.clicks())
        if (c.frame > last_frame)
            std::fprintf(stderr,
                         "lightshow: warning: click %s is after the run's last frame (%lld): it never happens\n",
                         engine::in_quotes(c.object + "@" + std::to_string(c.frame)).c_str(),
                         static_cast<long long>(last_frame));
}

}  // namespace app
