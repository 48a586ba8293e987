// `lightshow new DIR`: a small working build to start one's own show from: a build file, one scene
// with two light strings laid along paths in palettes (of one count, so the show's cycle is theirs), the sprite they show, a lights file for
// LED strings, and the JSON Schemas the files name, so an editor checks them where they are.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "cli.hpp"
#include "commands.hpp"
#include "files/quote.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Fills a new or empty folder with a starter build. Three files come from the texts embedded here,
// while the sprite and the schemas are copied from the installation, found through the default
// build file. The texts refer to each other and to the copied files by relative path and light
// name, so a rename in one has to be followed in the others and in run_new. Folders are made
// before anything is written into them, and a failed step throws, leaving the message and exit
// status to the program's main routine.
constexpr const char* build_text = R"({
 "$schema": "schema/build.schema.json",
 "scenes": ["scenes/lights.json"]
}
)";

// The prefixes and counts are what the lights file maps: 30 lights each, numbered 0 to 29. The
// schema path climbs one level because this file sits in scenes/.
constexpr const char* scene_text = R"({
 "$schema": "../schema/scene.schema.json",
 "reference_size": [960, 540],
 "background": [0.02, 0.02, 0.07],
 "objects": [
  {"name": "arch", "string": {
   "prefix": "arch", "count": 30,
   "path": [[90, 470], [260, 120], [700, 120], [870, 470]], "smooth": true,
   "sprite": "sprites/glow_white.png", "scale": 0.5,
   "palette": ["#ff3030", "#30ff50", "#3070ff", "#ffc030"],
   "wire": {"color": "#203020", "width": 3}}},
  {"name": "ring", "string": {
   "prefix": "ring", "count": 30,
   "path": [[480, 250], [590, 360], [480, 470], [370, 360]], "smooth": true, "closed": true,
   "sprite": "sprites/glow_white.png", "scale": 0.4,
   "palette": ["#ffd8a0", "#ffffff"]}}
 ]
}
)";

// The ring starts at pixel 30, right after the arch's 0 to 29, so the output has 60 pixels; a
// changed count in the scene means changing "to" and "start" here.
constexpr const char* lights_text = R"({
 "$schema": "schema/lights.schema.json",
 "outputs": [
  {"protocol": "ddp", "host": "127.0.0.1",
   "pixels": [{"lights": "arch", "from": 0, "to": 29, "start": 0},
              {"lights": "ring", "from": 0, "to": 29, "start": 30}]}
 ]
}
)";

void write_text(const fs::path& file, const char* text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closed before the test because buffered text may fail only when flushed; the one test then
    // covers opening, writing and closing.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + engine::in_quotes(file.string()));
}

void copy_from(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The error_code form reports a failed copy through ec, so the message can name both paths.
    // Without options, copy_file doesn't overwrite: an existing target is an error.
    fs::copy_file(from, to, ec);
    if (ec)
        throw std::runtime_error("cannot copy " + engine::in_quotes(from.string()) + " to " +
                                 engine::in_quotes(to.string()) + ": " + ec.message());
}

int run_new(const std::string& dir) {
    const fs::path root(dir);
    std::error_code ec;
    // An existing empty folder is accepted; a plain file or a folder with content is refused
    // before anything is written, as a usage error (exit status 2).
    if (fs::exists(root, ec) && !(fs::is_directory(root, ec) && fs::is_empty(root, ec)))
        throw usage_error(engine::in_quotes(dir) + " is there already and not an empty folder: give a new one");
    const fs::path shipped = engine::default_build_file().parent_path();
    const fs::path schemas = shipped / ".." / "docs" / "schema";
    for (const char* sub : {"scenes", "sprites", "schema"}) {
        // Missing parents are made as well, so the first round also creates the root folder
        // itself.
        fs::create_directories(root / sub, ec);
        if (ec)
            throw std::runtime_error("cannot make " + engine::in_quotes((root / sub).string()) + ": " + ec.message());
    }
    write_text(root / "build.json", build_text);
    write_text(root / "scenes" / "lights.json", scene_text);
    write_text(root / "lights.json", lights_text);
    copy_from(shipped / "sprites" / "glow_white.png", root / "sprites" / "glow_white.png");
    // Each name must match the "$schema" entry in the texts above: "build" becomes
    // schema/build.schema.json.
    for (const char* kind : {"build", "scene", "lights"}) {
        const std::string name = std::string(kind) + ".schema.json";
        copy_from(schemas / name, root / "schema" / name);
    }
    std::printf(
        "lightshow: made %s: build.json, scenes/lights.json (two light strings along paths), sprites/, "
        "lights.json, schema/\n"
        "  cd %s && lightshow play     (every command uses the build.json of the folder it runs in)\n",
        dir.c_str(), dir.c_str());
    return 0;
}

}  // namespace

void add_new_command(CLI::App& root, command& chosen) {
    auto dir = std::make_shared<std::string>();
    CLI::App* sub =
        root.add_subcommand("new", "Make a small working build in a new folder, to start one's own show from.");
    sub->add_option("DIR", *dir, "the folder to make (new, or empty)")->required()->type_name("DIR");
    sub->footer(
        "The folder gets build.json, scenes/lights.json (a scene of two light strings laid along paths, each\n"
        "in a palette), the sprite they show, lights.json (the strings' lights on a DDP controller at\n"
        "127.0.0.1) and the JSON Schemas the files name. Run lightshow in the folder: without --build, every\n"
        "command uses the build.json of the working folder.");
    // Only stores the work: the disk isn't touched until the chosen command runs, where what it
    // throws is caught. The shared_ptr keeps the folder name alive until then.
    sub->callback([dir, &chosen] { chosen = [dir] { return run_new(*dir); }; });
}

}  // namespace app
