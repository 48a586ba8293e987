// A scene file where a build file was expected: recognised by its top-level "objects", found in
// the build that lists it, and loaded on its own as a build of that one scene, its sprites found
// where its author would look for them.
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/json_reader.hpp"
#include "files/load.hpp"
#include "scene_as_build.hpp"
#include "scene_reader.hpp"

namespace engine {
namespace fs = std::filesystem;

namespace {

constexpr int max_folders_up = 8;  // how far above a scene file its build is looked for

// The document's top-level keys tell a scene ("objects") from a build ("scenes").
bool scene_document(const json::document& doc) {
    return doc.is_object() && doc.contains("objects") && !doc.contains("scenes");
}

// Whether build file `build_file` lists the scene file `scene` (both canonical).
bool lists(const fs::path& build_file, const fs::path& scene) {
    try {
        const json::document doc = json::parse(json::read_file(build_file, build_file.string()), build_file.string());
        if (!doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array()) return false;
        for (const json::document& s : doc["scenes"]) {
            if (!s.is_string()) continue;
            std::error_code ec;
            const fs::path listed = fs::canonical(build_file.parent_path() / s.get<std::string>(), ec);
            if (!ec && listed == scene) return true;
        }
    } catch (const load_error&) {}
    return false;
}

}  // namespace

bool is_scene_text(std::string_view text) {
    try {
        return scene_document(json::parse(text, "scene"));
    } catch (const load_error&) {
        return false;
    }
}

std::optional<fs::path> build_listing(const fs::path& scene_file) {
    std::error_code ec;
    const fs::path scene = fs::canonical(scene_file, ec);
    if (ec) return std::nullopt;
    fs::path folder = scene.parent_path();
    for (int up = 0; up <= max_folders_up; ++up) {
        const fs::path candidate = folder / "build.json";
        if (fs::is_regular_file(candidate, ec) && lists(candidate, scene)) return candidate;
        if (folder == folder.root_path() || !folder.has_parent_path()) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

namespace {

// Where a scene loaded on its own finds its files. Listed by a build, it plays as in that build:
// from the build's folder. Else its sprites are looked for in its own folder, then in each folder
// above it up to the first holding a build.json (a scene copied beside a build's scenes names its
// sprites as they do), and every file is read beneath that topmost folder.
struct scene_home {
    fs::path root;                   // canonical
    detail::sprite_folders folders;  // beneath root, nearest first; empty: root only
};

scene_home home_of(const fs::path& scene) {
    if (const std::optional<fs::path> owner = build_listing(scene)) return {owner->parent_path(), {}};
    std::error_code ec;
    std::vector<fs::path> above;
    fs::path folder = scene.parent_path();
    for (int up = 0; up <= max_folders_up; ++up) {
        above.push_back(folder);
        if (fs::is_regular_file(folder / "build.json", ec)) {
            scene_home h{folder, {}};
            for (const fs::path& f : above)
                h.folders.push_back(f == folder ? fs::path{} : f.lexically_relative(folder));
            return h;
        }
        if (folder == folder.root_path() || !folder.has_parent_path()) break;
        folder = folder.parent_path();
    }
    return {scene.parent_path(), {fs::path{}}};  // no build above: its own folder only
}

}  // namespace

build load_scene_as_build(const fs::path& scene_file, const registry& types) {
    std::error_code ec;
    const fs::path scene = fs::canonical(scene_file, ec);
    if (ec) throw load_error(scene_file.string() + ": cannot open: " + ec.message());
    const scene_home home = home_of(scene);
    const std::string listed = scene.lexically_relative(home.root).generic_string();
    // The one-scene build names the scene as its build would, so messages read the same.
    const nlohmann::json text = {{"scenes", {listed}}};
    build b = detail::parse_build_in(home.root / scene.filename(), text.dump(), types, home.folders);
    b.file = scene_file;
    b.scene_on_its_own = true;
    return b;
}

std::string detail::scene_given_for_build(const fs::path& scene_file) {
    std::string m = "this looks like a scene file, not a build; pass a build file that lists it";
    if (const std::optional<fs::path> owner = build_listing(scene_file)) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        const fs::path near = ec ? *owner : owner->lexically_proximate(here);
        m += ", e.g. --build " + (near.empty() || *near.begin() == ".." ? *owner : near).string();
    } else {
        m += ", e.g. a build.json beside it holding {\"scenes\": [\"" + scene_file.filename().string() + "\"]}";
    }
    return m + " (lightshow play plays a scene file on its own)";
}

build load_build_or_scene(const fs::path& file, const registry& types) {
    if (is_scene_text(json::read_file(file, file.string()))) return load_scene_as_build(file, types);
    return load_build(file, types);
}

}  // namespace engine
