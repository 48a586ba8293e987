// The show's pace: how many 1/60 s steps are due at each animation frame, whatever the display's
// refresh rate (30, 60, 120, 144 Hz ...). A fixed-step accumulator that starts half a step in, so
// the small jitter of frame times never turns one step into none-then-two; after a stall it
// catches up a few steps at most and goes on from there. Used by page.js; tests load it alone.
'use strict';
(function (root) {
  function make_pace(steps_per_second, most_at_once) {
    const step_ms = 1000 / steps_per_second;
    let last = null;  // time of the previous animation frame, ms
    let owed = 0;     // show time not yet stepped, ms
    return {
      // The steps due at an animation frame shown at time `now` (ms, as requestAnimationFrame gives).
      due(now) {
        if (last === null) {
          last = now;
          owed = step_ms / 2;
        }
        owed += Math.max(0, now - last);
        last = now;
        let n = Math.floor(owed / step_ms);
        owed -= n * step_ms;
        if (n > most_at_once) {
          n = most_at_once;
          owed = step_ms / 2;
        }
        return n;
      },
      // Forgets the time since the last frame (after a pause or a hidden tab): nothing is owed.
      restart() {
        last = null;
      },
    };
  }
  root.lightshow_pace = make_pace;
})(typeof window === 'object' ? window : globalThis);
