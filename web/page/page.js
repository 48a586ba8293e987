// The page's driver: loads the show's WebAssembly module (engine, components, painter and the
// shipped build), paces it at 60 steps a second on any display, puts each new frame into the
// canvas, and turns keys into the window's controls and mouse and touch into pointer events at
// canvas pixels, which the module takes as every screen's are (it lights and clicks the buttons).
// Nothing is drawn here: the canvas shows the painter's own pixels.
'use strict';
(function () {
  const steps_per_second = 60;
  const most_steps_at_once = 4;  // after a stall the show catches up this much, then goes on from now

  const canvas = document.getElementById('show');
  const message = document.getElementById('message');
  const trace_out = document.getElementById('trace');

  function say(text) {
    message.textContent = text;
    message.hidden = false;
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    say('This browser cannot run WebAssembly, which the show needs. ' +
        'Please open the page in a current browser (or switch WebAssembly back on).');
    return;
  }

  // Test hooks in the query string: ?scene=N&size=WxH&frames=N&trace=1, and &click=OBJECT@FRAME
  // (repeatable) as `lightshow render --click` takes it. For a wallpaper: ?wallpaper=1 (no buttons,
  // no input, the scenes rotating by themselves) and &fps=N (at most N pictures a second).
  const query = new URLSearchParams(location.search);
  function whole(name, fallback, most) {
    const text = query.get(name);
    if (text === null) return fallback;
    if (!/^\d+$/.test(text) || Number(text) > most) {
      say(`"${text}" is not a usable ${name} (a whole number from 0 to ${most}).`);
      throw new Error(`bad ${name}`);
    }
    return Number(text);
  }
  // What a page can do: a canvas of at most 8K's pixels (the show's memory in a browser tab holds
  // no more), and a trace of at most this many frames (each a line of several kilobytes).
  const most_pixels = 7680 * 4320;
  const most_traced_frames = 10000;
  let fixed_size = null;
  const scene = whole('scene', 0, 1000000);
  const frames = query.has('frames') ? whole('frames', 0, 100000000) : null;
  const trace = query.get('trace') === '1';
  const clicks = query.getAll('click').join('\n');
  const wallpaper = query.get('wallpaper') === '1';
  const fps = query.has('fps') ? whole('fps', 0, 1000) : null;
  if (fps === 0) {
    say('"0" is not a usable fps (a whole number from 1 to 1000).');
    return;
  }
  if (query.has('size')) {
    const m = /^(\d+)x(\d+)$/.exec(query.get('size'));
    if (!m || +m[1] < 1 || +m[2] < 1 || +m[1] > 16384 || +m[2] > 16384) {
      say(`"${query.get('size')}" is not WxH with both sides from 1 to 16384, e.g. 540x960.`);
      return;
    }
    if (+m[1] * +m[2] > most_pixels) {
      say(`"${query.get('size')}" is ${+m[1] * +m[2]} pixels; the page draws at most ${most_pixels} (7680x4320), ` +
          'as much as the show\'s memory in a browser tab holds. lightshow render draws larger pictures.');
      return;
    }
    fixed_size = [+m[1], +m[2]];
  }
  if (trace && frames !== null && frames > most_traced_frames) {
    say(`A trace shows at most ${most_traced_frames} frames in the page (each a line of several kilobytes); ` +
        `lightshow trace writes any number.`);
    return;
  }

  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('sw.js').catch((e) => console.warn('lightshow: no offline copy:', e));
  }

  const context = canvas.getContext('2d', {alpha: false});
  let M = null;

  // The canvas in device pixels: the whole window at its device-pixel ratio, or the size asked for.
  function fit_canvas() {
    const ratio = window.devicePixelRatio || 1;
    let w, h;
    if (fixed_size) {
      [w, h] = fixed_size;
      canvas.classList.add('fixed-size');
      canvas.style.width = `${w / ratio}px`;
      canvas.style.height = `${h / ratio}px`;
    } else {
      w = Math.max(1, Math.round(window.innerWidth * ratio));
      h = Math.max(1, Math.round(window.innerHeight * ratio));
    }
    if (canvas.width === w && canvas.height === h) return false;
    canvas.width = w;
    canvas.height = h;
    return true;
  }

  // The pause mark, which the person using the page sees besides the show (the module lights the
  // buttons under the pointer). Held frames (?frames=N) show neither.
  let paused_mark = false;

  function draw() {
    const w = canvas.width;
    const h = canvas.height;
    const at = M._show_draw(w, h, paused_mark ? 1 : 0);
    if (!at) {
      say(M.UTF8ToString(M._show_message()));
      return false;
    }
    context.putImageData(new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, at, w * h * 4), w, h), 0, 0);
    ++hooks.drawn;
    return true;
  }

  function step(count) {
    if (M._show_steps(count, 0) !== 0) {
      say(M.UTF8ToString(M._show_message()));
      return false;
    }
    return true;
  }

  // The canvas pixel under a point of the page.
  function canvas_point(client_x, client_y) {
    const r = canvas.getBoundingClientRect();
    return [Math.floor((client_x - r.left) * canvas.width / r.width),
            Math.floor((client_y - r.top) * canvas.height / r.height)];
  }
  // Hands a pointer event at a point of the page (or off the canvas: null) to the module;
  // `event` is one of its show_pointer_* functions. What it returns: 1 the buttons look
  // different, 2 a click for the player this page follows (the button's name in show_text()).
  function pointer(event, client_x, client_y) {
    const [x, y] = client_x === null ? [-1, -1] : canvas_point(client_x, client_y);
    return event(canvas.width, canvas.height, x, y);
  }
  // Starts build scene `at` afresh; a wallpaper's show draws no buttons and takes no presses.
  function start(at, scripted) {
    if (M.ccall('show_start', 'number', ['number', 'string'], [at, scripted]) !== 0) return false;
    M._show_wallpaper(wallpaper ? 1 : 0);
    return true;
  }

  // What tests read and call: the show's state and a timing of the engine's frame step.
  const hooks = {
    stepped: 0,  // steps the pace has taken since the page started
    drawn: 0,    // pictures put on the canvas since the page started
    frame: () => M._show_frame(),
    stepped_at: 0,  // following a player: its clock's time when the page last stepped to the frame due
    scene: () => M._show_scene(),
    buttons: () => JSON.parse(M.UTF8ToString(M._show_buttons(canvas.width, canvas.height))),
    // Milliseconds per step: the best of `rounds` runs of `count` steps, after a warm-up, of the
    // scene the show is in, which does not change by itself meanwhile (as the native figure is
    // timed: a scene's own frames, not the loads of the scenes after it).
    time_steps(count, rounds) {
      M._show_rotation(0);
      step(10 * count);
      let best = Infinity;
      for (let r = 0; r < rounds; ++r) {
        const t0 = performance.now();
        step(count);
        best = Math.min(best, performance.now() - t0);
      }
      M._show_rotation(1);
      return best / count;
    },
  };

  // ?frames=N: N steps, that frame drawn and held, the title saying so. The steps go in slices
  // of about 40 ms, the title counting them, so a long run never keeps the page from answering.
  async function hold_frame() {
    let done = 0;
    let ok = true;
    const lines = [];
    while (ok && done < frames) {
      const until = performance.now() + 40;
      while (ok && done < frames && performance.now() < until) {
        const n = Math.min(trace ? 100 : 2000, frames - done);
        ok = M._show_steps(n, trace ? 1 : 0) === 0;
        if (trace) lines.push(M.UTF8ToString(M._show_text()));
        done += n;
      }
      if (ok && done < frames) {
        document.title = `lightshow stepping ${done} of ${frames}`;
        await new Promise((r) => setTimeout(r, 0));
      }
    }
    if (trace) trace_out.textContent = lines.join('');
    if (!ok) say(M.UTF8ToString(M._show_message()));
    fit_canvas();
    draw();
    document.title = `lightshow frame ${M._show_frame()}`;
  }

  // `remote`: the player that served the page (remote.js), whose show this one follows and whose
  // buttons and keys act on it; null for the page on its own.
  function play(remote) {
    // With &fps=N a picture is due N times a second, and the steps since the last one are taken
    // together before it, so the show keeps its 60 steps a second however few pictures it shows.
    const most_at_once = fps ? Math.max(most_steps_at_once, Math.ceil(steps_per_second / fps) + 2) : most_steps_at_once;
    let pace = window.lightshow_pace(steps_per_second, most_at_once);
    const pictures = fps ? window.lightshow_pace(fps, 1) : null;
    let paused = false;
    let step_once = false;
    let pending = 0;  // the requested animation frame
    let redraw = true;
    let on_screen = true;  // some of the canvas is inside the window

    function tick(now) {
      pending = 0;
      if (document.hidden || !on_screen) return;
      if (pictures && pictures.due(now) === 0 && !step_once) {
        pending = requestAnimationFrame(tick);
        return;
      }
      // Following a player, the steps are those its clock says are due, so a page that could not
      // keep up (a busy phone) is where the player is at its next animation frame.
      if (following) hooks.stepped_at = remote.now();  // the player's time the frame below is due at
      let n = following ? Math.max(0, remote.frame_due(following) + following_base - M._show_frame()) : pace.due(now);
      if (paused) n = step_once ? 1 : 0;
      step_once = false;
      if (fit_canvas()) redraw = true;
      if (n > 0) {
        if (!step(n)) return;
        hooks.stepped += n;
        if (M._show_changed()) redraw = true;  // between flash steps, say, the picture stays as it is
      }
      if (redraw && !draw()) return;
      redraw = false;
      pending = requestAnimationFrame(tick);
    }
    function resume() {
      pace.restart();
      if (pictures) pictures.restart();
      if (!pending && !document.hidden && on_screen) pending = requestAnimationFrame(tick);
    }
    function halt() {
      if (pending) cancelAnimationFrame(pending);
      pending = 0;
    }

    // Paused while the tab is hidden or the canvas is scrolled or moved out of the window; on
    // return the show goes on from where it stopped.
    document.addEventListener('visibilitychange', () => (document.hidden ? halt() : resume()));
    if ('IntersectionObserver' in window) {
      new IntersectionObserver((seen) => {
        on_screen = seen[seen.length - 1].isIntersecting;
        if (on_screen) resume(); else halt();
      }).observe(canvas);
    }
    window.addEventListener('resize', () => { redraw = true; });
    if (remote) M._show_remote(1);
    if (!wallpaper) take_input();

    // What the person using the page does: keys, mouse and touch (a wallpaper takes none).
    function take_input() {
      // The window's keys: space pauses, the right arrow steps one frame while paused, f full screen.
      document.addEventListener('keydown', (e) => {
        if (e.ctrlKey || e.altKey || e.metaKey) return;
        if ((e.key === ' ' || e.key === 'Spacebar') && remote) {
          remote.send(paused ? 'resume' : 'pause', {});
          e.preventDefault();
        } else if (e.key === ' ' || e.key === 'Spacebar') {
          paused = !paused;
          paused_mark = paused;
          redraw = true;
          if (!paused) pace.restart();  // the time spent paused is not owed
          e.preventDefault();
        } else if (e.key === 'ArrowRight') {
          if (paused) step_once = true;
          e.preventDefault();
        } else if (e.key === 'f' || e.key === 'F') {
          if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
          else if (document.documentElement.requestFullscreen)
            document.documentElement.requestFullscreen().catch(() => {});
        }
      });

      // The mouse, or one finger, as pointer events at canvas pixels: which button lights and
      // when a press and release make a click is the module's to say, as on every screen. A click
      // acts on this page's show, or on the player it follows.
      const took = (result) => {
        if (result & 1) redraw = true;
        if (result & 2) remote.press(M.UTF8ToString(M._show_text()));
      };
      canvas.addEventListener('mousedown', (e) => {
        if (e.button === 0) took(pointer(M._show_pointer_down, e.clientX, e.clientY));
      });
      canvas.addEventListener('mousemove', (e) => took(pointer(M._show_pointer_move, e.clientX, e.clientY)));
      canvas.addEventListener('mouseleave', () => took(M._show_pointer_left()));
      // A release anywhere ends the press; off the canvas it is over no button.
      window.addEventListener('mouseup', (e) => {
        if (e.button !== 0) return;
        took(e.target === canvas ? pointer(M._show_pointer_up, e.clientX, e.clientY) : pointer(M._show_pointer_up, null));
      });
      // A finger is where it lands and where it lifts; lifted, it hovers over nothing.
      let finger = null;
      canvas.addEventListener('touchstart', (e) => {
        e.preventDefault();  // no mouse events made up from the touch: it counts once
        if (finger !== null) return;
        const t = e.changedTouches[0];
        finger = t.identifier;
        took(pointer(M._show_pointer_down, t.clientX, t.clientY));
      }, {passive: false});
      canvas.addEventListener('touchend', (e) => {
        e.preventDefault();
        for (const t of e.changedTouches) {
          if (t.identifier !== finger) continue;
          finger = null;
          took(pointer(M._show_pointer_up, t.clientX, t.clientY) | M._show_pointer_left());
        }
      }, {passive: false});
      canvas.addEventListener('touchcancel', () => {
        if (finger === null) return;
        finger = null;
        took(pointer(M._show_pointer_up, null) | M._show_pointer_left());
      });
    }

    // The player's show as it stands now: its scene from the start, stepped to the frame the player
    // is at (its frame when it told its state, and the steps since at its speed, on its clock).
    let following = null;   // the player's last state
    let following_base = 0;  // our frame when the player's scene started
    function follow(state) {
      const due = remote.frame_due(state);
      const drift = M._show_scene() === state.scene.index ? Math.abs(M._show_frame() - following_base - due) : Infinity;
      if (drift > 1) {
        if (!start(state.scene.index, '') || !step(due)) {
          say(M.UTF8ToString(M._show_message()));
          return;
        }
        following_base = 0;
      }
      following = state;
      if (paused !== state.paused) {
        paused = state.paused;
        paused_mark = paused;
      }
      pace = window.lightshow_pace(steps_per_second * state.speed, most_steps_at_once);
      pace.restart();
      redraw = true;
    }
    if (remote) remote.on_state(follow);

    fit_canvas();
    draw();
    resume();
  }

  window.Module = {
    onRuntimeInitialized() {
      M = window.Module;
      if (!start(scene, clicks)) {
        say(M.UTF8ToString(M._show_message()));
        return;
      }
      window.lightshow = hooks;
      if (frames !== null) hold_frame();
      else if (wallpaper) play(null);  // a wallpaper plays on its own: it takes no player's input
      else window.lightshow_remote(hooks).then(play, () => play(null));
    },
    onAbort: (what) => say(`The show stopped: ${what}`),
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  };
  const module_script = document.createElement('script');
  // Opened as a file (a wallpaper host given a copy of the site), the browser fetches no .wasm
  // beside the page: the module comes as one script with the WebAssembly inside.
  module_script.src = location.protocol === 'file:' ? 'lightshow-file.js' : 'lightshow.js';
  module_script.onerror = () => say('The show could not be loaded. Check the connection and reload the page.');
  document.body.appendChild(module_script);
})();
