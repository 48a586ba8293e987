// The show on one screen, as `play` and `serve` run it: one loop over whichever screen was opened.
#pragma once

#include "play_show.hpp"
#include "screens/screen.hpp"

namespace app {

// Plays `s` on `screen` until the show ends (a key, a signal, --frames, the screen gone); the
// status to exit with.
int run_on(platform::screen& screen, played_show& s, const play_options& opt);

// Opens the screen the options ask for (play_screens.cpp's table) and plays the show on it: a
// window by default, the terminal where none can be opened and stdout is one.
int play_on_chosen_screen(const play_options& opt, const engine::build& b, lights::live_output* lights);

}  // namespace app
