// Loading a build: the build file's scene list, each scene file read once beneath the build's
// folder and handed to the scene reader (scene_reader.cpp), with the totals a build is held to.
// What the descriptions become at run time is engine/src/scene.cpp's matter; what a scene lacks, check.cpp's.
#include <functional>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/json_reader.hpp"
#include "files/load.hpp"
#include "files/open_beneath.hpp"
#include "files/quote.hpp"
#include "files/read_file.hpp"
#include "rotation_reader.hpp"
#include "scene_as_build.hpp"
#include "scene_reader.hpp"

namespace engine {
namespace fs = std::filesystem;
using detail::read_totals;

namespace {

// The text of a scene file of the build whose canonical folder is `root`.
// A problem with the path is the build's (`located` names where it is written); one with the
// contents is the scene file's own.
std::string read_scene_text(const fs::path& root, const std::string& scene_path,
                            const std::function<void(const std::string&)>& located = {}) {
    detail::file_bytes f = detail::read_beneath(root, scene_path, json::max_file_bytes);
    if (f.problem.empty()) return std::move(f.bytes);
    if (f.about_path && located) located(f.message(scene_path));
    throw load_error(scene_path + ": " + (f.about_path ? f.message(scene_path) : f.message()));
}

}  // namespace

scene_desc parse_scene(const fs::path& root, const std::string& scene_path, std::string_view text,
                       const registry& types, sprite_store& sprites) {
    read_totals totals;
    return detail::read_scene(root, scene_path, text, types, sprites, totals);
}

scene_desc load_scene(const fs::path& root, const std::string& scene_path, const registry& types,
                      sprite_store& sprites) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) throw load_error(scene_path + ": cannot open the build folder " + in_quotes(root.string()));
    return parse_scene(canonical_root, scene_path, read_scene_text(canonical_root, scene_path), types, sprites);
}

build load_build(const fs::path& build_file, const registry& types) {
    return parse_build(build_file, json::read_file(build_file, build_file.string()), types);
}

build parse_build(const fs::path& build_file, std::string_view text, const registry& types) {
    return detail::parse_build_in(build_file, text, types, {});
}

build detail::parse_build_in(const fs::path& build_file, std::string_view text, const registry& types,
                             const sprite_folders& folders) {
    const std::string shown_name = build_file.string();
    build b;
    b.file = build_file;
    std::error_code ec;
    const fs::path folder = build_file.has_parent_path() ? build_file.parent_path() : fs::path(".");
    b.root = fs::canonical(folder, ec);
    if (ec) throw load_error(shown_name + ": cannot open its folder " + in_quotes(folder.string()));

    const json::reader in(shown_name);
    const json::document doc = json::parse(text, shown_name);
    std::vector<std::string> scene_paths, scene_texts;
    read_totals totals;
    bool has_scenes = false;
    if (is_scene_text(text)) throw load_error(shown_name + ": " + detail::scene_given_for_build(build_file));
    const json::document* rotation = nullptr;
    for (const auto& [key, v] : in.members(doc, "")) {
        if (key == "$schema") {
            b.schema = in.text(v, "$schema");  // for editors only (check looks at it)
            continue;
        }
        if (key == "rotation") {
            rotation = &v;  // read once the scenes are counted
            continue;
        }
        if (key != "scenes") in.unknown_key("", key, "scenes, rotation, $schema");
        has_scenes = true;
        const auto& list = in.items(v, "scenes");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = json::index_path("scenes", i);
            const std::string& path = in.text(list[i], at);
            // Each scene is opened and read once, here, so what was checked is what is parsed.
            std::string text = read_scene_text(b.root, path, [&](const std::string& m) { in.fail(at, m); });
            totals.scene_bytes += text.size();
            if (totals.scene_bytes > detail::max_build_scene_bytes)
                in.fail(at, "scene files too large in total " + in_quotes(path) +
                                " (the build's scenes would take more than " +
                                std::to_string(detail::max_build_scene_bytes >> 20) + " MiB)");
            scene_paths.push_back(path);
            scene_texts.push_back(std::move(text));
        }
    }
    if (!has_scenes) in.missing_key("", "scenes");
    if (scene_paths.empty()) in.fail("scenes", "build has no scenes");
    if (rotation) b.rotation = detail::read_rotation(in, *rotation, "rotation", scene_paths.size());

    b.scenes.reserve(scene_paths.size());
    for (std::size_t i = 0; i < scene_paths.size(); ++i)
        b.scenes.push_back(
            detail::read_scene(b.root, scene_paths[i], scene_texts[i], types, *b.sprites, totals, folders));
    return b;
}

// The shipped build: next to the installed program (LIGHTSHOW_INSTALL_ASSETS_DIR beside its bin/),
// or in the source tree's assets/.
std::filesystem::path default_build_file() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = detail::program_file();
    if (!exe.empty()) {
        const fs::path installed =
            (exe.parent_path() / LIGHTSHOW_ASSETS_FROM_PROGRAM / "build.json").lexically_normal();
        if (fs::is_regular_file(installed, ec)) return installed;
    }
    return fs::path(LIGHTSHOW_SOURCE_ASSETS_DIR) / "build.json";
}

}  // namespace engine
