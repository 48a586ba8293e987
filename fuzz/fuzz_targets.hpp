// The fuzz targets, shared by the libFuzzer harnesses and by the test that replays the inputs that
// once crashed them (tests/fixtures/fuzz_regressions/). Each target runs one input through the
// program's own code and reports a load error's message; a crash or a bad message is the bug.
// Inputs are read in a build folder of their own under the temporary folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/registry.hpp"
#include "engine/world.hpp"
#include "files/check.hpp"
#include "files/load.hpp"
#include "lights/lights_file.hpp"
#include "lights/packets.hpp"
#include "lights/pixels.hpp"
#include "player/clicks.hpp"
#include "player/components.hpp"

namespace fuzz_targets {

namespace fs = std::filesystem;

// The registry `lightshow` itself uses.
inline const engine::registry& components() { return app::components(); }

// The harness's build folder, made once and removed at exit. Layout:
//   scenes/*.json   the shipped scenes        model/FIXTURE_SCENE.json   the model fixtures' scenes
//   sprites/*.png   every sprite they use, the loader fixtures' rgba.png and huge.png, and
//                   vast.png (8 KiB that decode to 256 MiB)
//   up -> ..        sprites/away.png, scenes/away.json -> files outside the folder
inline const fs::path& build_folder() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "lightshow-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const fs::path r = fs::canonical(pattern);
        const fs::path assets = LIGHTSHOW_FUZZ_ASSETS;
        const fs::path fixtures = LIGHTSHOW_FUZZ_FIXTURES;
        const auto overwrite = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
        fs::copy(assets / "scenes", r / "scenes", overwrite);
        fs::copy(assets / "sprites", r / "sprites", overwrite);
        fs::copy(fixtures / "load" / "sprites", r / "sprites", overwrite);
        fs::copy(fixtures / "hostile", r / "sprites", overwrite);
        fs::create_directories(r / "model");
        for (const auto& fixture : fs::directory_iterator(fixtures / "model")) {
            for (const auto& scene : fs::directory_iterator(fixture.path() / "scenes"))
                fs::copy_file(
                    scene.path(),
                    r / "model" / (fixture.path().filename().string() + "_" + scene.path().filename().string()),
                    fs::copy_options::overwrite_existing);
            fs::copy(fixture.path() / "sprites", r / "sprites", overwrite);
        }
        fs::create_directory_symlink("..", r / "up");
        fs::create_symlink("/etc/hostname", r / "sprites" / "away.png");
        fs::create_symlink("../../", r / "scenes" / "away.json");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(build_folder(), ec);
        });
        return r;
    }();
    return root;
}

// What is wrong with a load error's message, or "" when it is one line that starts with `file`.
inline std::string message_problem(const std::string& message, const std::string& file) {
    if (message.empty()) return "empty message";
    if (message.find('\n') != std::string::npos) return "message of several lines: " + message;
    if (message.rfind(file, 0) != 0) return "message does not start with \"" + file + "\": " + message;
    return {};
}

// The build harness: `text` is build.json in the build folder. Returns the load error's message,
// or nullopt when the build loaded (it is then checked as `lightshow check` would).
inline std::optional<std::string> build_file(std::string_view text) {
    const fs::path file = build_folder() / "build.json";
    try {
        const engine::build b = engine::parse_build(file, text, components());
        (void)engine::check_build(b);
    } catch (const engine::load_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// The file a build harness message must name: the build file, or a scene as the build lists it.
inline std::string build_file_named(const std::string& message) {
    const std::string file = (build_folder() / "build.json").string();
    return message.rfind(file, 0) == 0 ? file : message.substr(0, message.find(": "));
}

inline constexpr std::string_view png_separator = "\n--png--\n";
inline const std::string fuzz_scene_path = "scenes/fuzz.json";

// The scene harness: `input` is a scene text, then optionally the separator line "--png--" and
// the bytes of sprites/fuzz.png, written into the build folder before the scene is read. A scene
// that loads has its sprites decoded, is checked, made into a two-scene show, its buttons clicked
// and three frames run.
// Returns the load error's message, or nullopt when the scene loaded.
inline std::optional<std::string> scene_file(std::string_view input) {
    const fs::path& root = build_folder();
    std::string_view scene = input;
    const fs::path png = root / "sprites" / "fuzz.png";
    if (const auto at = input.find(png_separator); at != std::string_view::npos) {
        scene = input.substr(0, at);
        const std::string_view bytes = input.substr(at + png_separator.size());
        std::ofstream(png, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
        std::error_code ec;
        fs::remove(png, ec);
    }

    engine::build b;
    b.root = root;
    try {
        const engine::scene_desc desc = engine::parse_scene(root, fuzz_scene_path, scene, components(), *b.sprites);
        b.scenes = {desc, desc};  // scene1 and scene2 both find a scene to load
        b.sprites->decode_all();  // the pixels too, as drawing decodes them
    } catch (const engine::load_error& e) {
        return std::string(e.what());
    }
    (void)engine::check_build(b);
    engine::world w(b);
    w.start(0);
    for (const auto& o : b.scenes[0].objects)
        if (o.active && o.button) w.queue_click(o.name);
    for (int frame = 0; frame < 3; ++frame) w.step();
    return std::nullopt;
}

// The click harness: what is wrong with parsing `text` as OBJECT@FRAME, or "". It must give either
// a click (the text before the last '@', a frame from 1 to app::most_frames) or an error message.
inline std::string click_problem(std::string_view text) {
    const app::click_parse p = app::parse_click(text);
    if (p.click.has_value() == !p.error.empty()) return "a click and an error, or neither";
    if (!p.click) return {};
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || p.click->object != text.substr(0, at)) return "wrong object";
    if (p.click->object.empty()) return "empty object";
    if (p.click->frame < 1) return "frame below 1";
    if (p.click->frame > app::most_frames) return "frame past the longest run";
    return {};
}

inline const std::string fuzz_lights_path = "lights.json";

// The lights harness: `text` is a lights file, read against the shipped build. A file that loads is
// checked as `lightshow check --lights` checks it; one that can be sent has a frame of the
// garland mapped to its pixels and encoded for every output (never sent), with the E1.31
// stream-terminated packets. Returns the load error's message, or nullopt when the file loaded.
inline std::optional<std::string> lights_file(std::string_view text) {
    static const engine::build shipped = engine::load_build(engine::default_build_file(), components());
    try {
        const lights::lights_file f = lights::parse_lights(fuzz_lights_path, text);
        (void)lights::check_lights(f, shipped);
        lights::require_sendable(f);
        // Mapping is per light and per scene: files near the loader's cap are its matter, not the
        // encoders', and would only slow the search down.
        if (f.channels() > 3 * 100000) return std::nullopt;
        const lights::pixel_map map(f, shipped);
        engine::world w(shipped);
        w.start(0);
        w.step();
        std::vector<std::uint8_t> channels(map.channels());
        map.fill(w.current(), channels);
        for (std::size_t i = 0; i < f.outputs.size(); ++i) {
            const auto encoder = lights::make_encoder(f.outputs[i]);
            (void)encoder->encode(map.output_channels(channels, i));
            (void)encoder->terminate();
        }
    } catch (const engine::load_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// For the harnesses: a problem found is a crash, with the problem on stderr.
inline void crash_on(const std::string& problem) {
    if (problem.empty()) return;
    std::fprintf(stderr, "fuzz target: %s\n", problem.c_str());
    std::abort();
}

}  // namespace fuzz_targets
