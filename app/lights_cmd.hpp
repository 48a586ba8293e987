// The light outputs' parts of the subcommands: `check --lights`, `render --out FILE.fseq` and
// `play --lights`. The options are declared by each subcommand; the work is here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/build.hpp"
#include "lights/sender.hpp"
#include "player/clicks.hpp"

namespace app {

// --lights FILE, declared alike by play, render and check; `use` says what the command does with it.
void add_lights_option(CLI::App& sub, std::string& file, const std::string& use);

// `check --lights FILE`: loads the file (load_error on a malformed one) and lists its problems.
std::vector<std::string> check_lights_option(const std::string& file, const engine::build& b);

// render's --sparse and --media, for a sequence file.
void add_fseq_options(CLI::App& sub, bool& sparse, std::string& media);

struct fseq_render {
    std::string lights;  // the lights file
    std::string out;     // FILE.fseq
    int fps = 40;        // file frames a second
    bool zstd = false;
    bool sparse = false;  // only the channels the lights file maps
    std::string media;    // the `mf` header: the music the sequence goes with
    bool cycle = false;   // else steps 1 to `steps`
    std::int64_t steps = 0;
    int scene = 0;
    bool strict = false;  // a component's problem fails the run
};

// `render --lights FILE --out show.fseq`: the show's pixels, file frame by file frame.
int render_fseq(const engine::build& b, const click_schedule& clicks, const fseq_render& r);

// The outputs of `play --lights FILE`, opened before the show starts: a malformed file, a
// protocol limit or a host that cannot be resolved is a load_error before anything is shown.
std::unique_ptr<lights::live_output> open_play_lights(const std::string& file, const engine::build& b);

// `play --watch --lights` after an edit: the lights file read again and, when its text differs
// from `text` (then updated), `out` reopened with it against `b`; else, with a new build, the same
// file resolved against `b`. What fails is told on stderr and kept in `failed`; a bad lights file
// leaves the last good one playing. False when the lights cannot follow the new build, which
// must then not be played (their map would outlive the build it was made for).
bool reload_play_lights(lights::live_output& out, const std::string& file, std::string& text, const engine::build& b,
                        bool new_build, std::string& failed);

}  // namespace app
