// The page as a player's remote: when the page was served by `lightshow serve`, it shows the
// player's show in step with it and its buttons and keys act on the player. Its clock is set to
// the player's by four timestamps a round, as NTP does; the player's state comes as server-sent
// events. On a static host there is no player, and the page plays on its own.
'use strict';
(function (root) {
  const steps_per_ms = 60 / 1000;
  const wall = () => performance.timeOrigin + performance.now();

  // The offset of the player's clock to ours (ms to add to ours), from the round with the least
  // delay of a few: t0 sent, t1 received there, t2 sent back, t3 received here.
  async function measure_offset(rounds) {
    let best = {delay: Infinity, offset: 0};
    for (let i = 0; i < rounds; ++i) {
      const t0 = wall();
      const r = await fetch('api/time', {cache: 'no-store'});
      const t3 = wall();
      const {receive_ms: t1, transmit_ms: t2} = await r.json();
      const delay = (t3 - t0) - (t2 - t1);
      if (delay < best.delay) best = {delay, offset: ((t1 - t0) + (t2 - t3)) / 2};
    }
    return best;
  }

  async function connect(hooks) {
    const first = await fetch('api/state', {cache: 'no-store'});
    if (!first.ok) throw new Error('no player');
    const state = await first.json();
    if (!state.scene || typeof state.scene_frame !== 'number') throw new Error('no player');
    const clock = await measure_offset(4);
    let listener = null;
    let last = state;
    const remote = {
      offset_ms: clock.offset,
      delay_ms: clock.delay,
      now: () => wall() + clock.offset,  // the player's clock
      // The frame of its scene the player is at now, from a state it told.
      frame_due(s) {
        if (s.paused) return s.scene_frame;
        return s.scene_frame + Math.max(0, Math.round((remote.now() - s.time_ms) * steps_per_ms * s.speed));
      },
      send(action, body) {
        return fetch(`api/${action}`, {
          method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
        }).catch((e) => console.warn('lightshow: the player did not get it:', e));
      },
      press: (name) => remote.send('click', {object: name}),
      on_state(f) {
        listener = f;
        f(last);
      },
    };
    // Each change, and every few seconds the state again, to stay within a frame of the player.
    const events = new EventSource('api/events');
    events.onmessage = (e) => {
      last = JSON.parse(e.data);
      if (listener) listener(last);
    };
    setInterval(async () => {
      try {
        const r = await fetch('api/state', {cache: 'no-store'});
        if (r.ok && listener) listener(last = await r.json());
      } catch (e) { /* the events reconnect by themselves */ }
    }, 5000);
    hooks.remote = remote;
    return remote;
  }

  root.lightshow_remote = (hooks) => (location.protocol === 'file:' ? Promise.reject() : connect(hooks));
})(window);
