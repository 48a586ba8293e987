// The show on one screen, as `play` and `serve` run it: one loop over whichever screen was opened.
#pragma once

#include "play_show.hpp"
#include "screens/screen.hpp"

namespace app {

// Plays `s` on `screen` until the show ends (a key, a signal, --frames, the screen gone); the
// status to exit with.
int run_on(platform::screen& screen, show& s, const play_options& opt);

}  // namespace app
