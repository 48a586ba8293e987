// The web page in a real browser: headless chromium (the system's, found on PATH or in
// LIGHTSHOW_CHROMIUM) driven by playwright-core, against the page served on 127.0.0.1.
//   node web_test.mjs --site DIR --lightshow PROGRAM --serve web/serve.py [--bench] [--only NAME]
// Checks the trace hook against `lightshow trace` line for line, canvas pixels and screenshots of
// held frames against `lightshow render`, clicks and taps on the buttons, a hidden tab that stops
// stepping, and offline play after a first load. --bench instead prints the page's timing of the
// engine's frame step as JSON (bench/check compares it with the native one).
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import vm from 'node:vm';
import zlib from 'node:zlib';
import {createRequire} from 'node:module';
import {wallpaper_tests} from './wallpaper_test.mjs';
import {pointer_tests} from './pointer_test.mjs';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const site = option('--site');
const program = option('--lightshow');
const serve_script = option('--serve');
const only = option('--only', null);
const bench = process.argv.includes('--bench');
if (!site || !serve_script || (!bench && !program)) {
  console.error('usage: node web_test.mjs --site DIR --lightshow PROGRAM --serve web/serve.py [--bench] [--only NAME]');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lightshow-web-'));

function find_chromium() {
  if (process.env.LIGHTSHOW_CHROMIUM) return process.env.LIGHTSHOW_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  return null;
}

// The site on a free port of 127.0.0.1, as `./dev web` serves it.
async function start_server() {
  const child = spawn('python3', [serve_script, '--port', '0', site], {stdio: ['ignore', 'pipe', 'pipe']});
  let said = '';
  child.stderr.on('data', (d) => { said += d; });
  const first = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({input: child.stdout});
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the server ended (${code}) before it listened: ${said.trim()}`)));
  });
  return {url: first.trim(), stop: () => new Promise((r) => { child.once('exit', r); child.kill(); })};
}

// A PNG as lightshow writes it (8-bit RGB or RGBA, not interlaced) into RGBA bytes.
function decode_png(bytes) {
  let at = 8, width = 0, height = 0, type = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) throw new Error('unexpected PNG layout');
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const bpp = type === 6 ? 4 : 3;
  const row = width * bpp;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(row);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (row + 1)];
    const line = Buffer.from(raw.subarray(y * (row + 1) + 1, (y + 1) * (row + 1)));
    for (let i = 0; i < row; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4;
      out[o] = line[x * bpp];
      out[o + 1] = line[x * bpp + 1];
      out[o + 2] = line[x * bpp + 2];
      out[o + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return {width, height, pixels: out};
}

// The frame `lightshow render` writes for these options, as RGBA.
function native_frame(scene, frames, size, clicks) {
  const out = path.join(work, `native-${scene}-${frames}-${size}.png`);
  execFileSync(program, ['render', '--scene', String(scene), '--frames', String(frames), '--size', size,
                         ...clicks.flatMap((c) => ['--click', c]), '--out', out]);
  return decode_png(fs.readFileSync(out));
}

// Where two RGBA pictures differ (colour only: both are opaque), or null when they do not.
function first_difference(a, b, width) {
  let count = 0, first = null;
  for (let i = 0; i < a.length; i += 4)
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) {
      if (!first) first = {x: (i / 4) % width, y: Math.floor(i / 4 / width), page: [a[i], a[i + 1], a[i + 2]],
                           native: [b[i], b[i + 1], b[i + 2]]};
      ++count;
    }
  return count ? {count, ...first} : null;
}

// The canvas's pixels, RGBA.
async function canvas_pixels(page) {
  const c = await page.evaluate(() => {
    const el = document.getElementById('show');
    const d = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
    let bytes = '';
    for (let i = 0; i < d.length; i += 0x8000) bytes += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return {width: el.width, height: el.height, data: btoa(bytes)};
  });
  return {width: c.width, height: c.height, pixels: Buffer.from(c.data, 'base64')};
}

// The box around every pixel where two RGBA pictures differ, or null.
function differing_box(a, b, width) {
  let box = null;
  for (let i = 0; i < a.length; i += 4)
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) {
      const x = (i / 4) % width, y = Math.floor(i / 4 / width);
      if (!box) box = {x0: x, y0: y, x1: x, y1: y};
      box.x0 = Math.min(box.x0, x); box.x1 = Math.max(box.x1, x);
      box.y0 = Math.min(box.y0, y); box.y1 = Math.max(box.y1, y);
    }
  return box;
}

async function open_page(context, url, wait_title) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(url);
  if (wait_title) await page.waitForFunction((t) => document.title === t, wait_title, {timeout: 120000});
  else await page.waitForFunction(() => window.lightshow && window.lightshow.stepped > 0, null, {timeout: 60000});
  if (problems.length) throw new Error(`page errors: ${problems.join('; ')}`);
  return page;
}

function held_url(base, {scene, frames, size, clicks = [], trace = false}) {
  const q = new URLSearchParams({scene: String(scene), frames: String(frames)});
  if (size) q.set('size', size);
  for (const c of clicks) q.append('click', c);
  if (trace) q.set('trace', '1');
  return `${base}?${q}`;
}

const tests = [];
function test(name, body) { tests.push({name, body}); }

// The page's pace on its own (no browser): 60 steps a second at any refresh rate, with frame
// times jittering by up to half a millisecond; one step per frame at 60 Hz, never two at 120 Hz;
// after a stall, at most four steps at once, then the pace goes on as before.
test('pace', async () => {
  const sandbox = {};
  vm.runInNewContext(fs.readFileSync(path.join(site, 'pace.js'), 'utf8'), sandbox);
  let seed = 1;
  const jitter = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5);  // -0.5 .. 0.5 ms
  for (const hz of [30, 50, 60, 75, 120, 144, 240]) {
    const pace = sandbox.lightshow_pace(60, 4);
    const per_frame = new Set();
    let total = 0;
    for (let f = 0; f <= hz * 10; ++f) {
      const n = pace.due(1000 + f * 1000 / hz + jitter());
      if (f > 0) per_frame.add(n);  // the first frame only starts the clock
      total += n;
    }
    if (Math.abs(total - 600) > 1) throw new Error(`${hz} Hz: ${total} steps in 10 s`);
    const want = hz === 30 ? [2] : hz === 60 ? [1] : hz > 60 ? [0, 1] : [1, 2];
    for (const n of per_frame)
      if (!want.includes(n)) throw new Error(`${hz} Hz: ${n} steps in one frame`);
  }
  const pace = sandbox.lightshow_pace(60, 4);
  let t = 0;
  for (; t < 1000; t += 1000 / 60) pace.due(t);
  const after_stall = pace.due(t + 2000);
  if (after_stall !== 4) throw new Error(`${after_stall} steps after a 2 s stall`);
  let total = 0;
  for (let k = 1; k <= 60; ++k) total += pace.due(t + 2000 + k * 1000 / 60);
  if (Math.abs(total - 60) > 1) throw new Error(`${total} steps in the second after the stall`);
  pace.restart();
  if (pace.due(t + 10000) !== 0) throw new Error('a restarted pace owed the time before it');
});

// The trace hook writes exactly the lines `lightshow trace` prints, for both scenes over more than
// a whole cycle (sweeps and flashes), and across a scene switch.
test('trace', async ({browser, url}) => {
  const cases = [
    {scene: 0, frames: 520, clicks: []},
    {scene: 1, frames: 520, clicks: []},
    {scene: 0, frames: 140, clicks: ['to_tree@60']},
  ];
  const context = await browser.newContext();
  for (const c of cases) {
    const page = await open_page(context, held_url(url, {...c, trace: true}), `lightshow frame ${c.frames}`);
    const got = (await page.locator('#trace').textContent()).split('\n');
    const want = execFileSync(program, ['trace', '--scene', String(c.scene), '--frames', String(c.frames),
                                        ...c.clicks.flatMap((k) => ['--click', k])],
                              {maxBuffer: 1 << 30}).toString().split('\n');
    if (got.length !== want.length) throw new Error(`scene ${c.scene}: ${got.length} lines, lightshow trace wrote ${want.length}`);
    for (let i = 0; i < want.length; ++i)
      if (got[i] !== want[i]) throw new Error(`scene ${c.scene}: line ${i + 1} differs:\n  page:   ${got[i].slice(0, 300)}\n  native: ${want[i].slice(0, 300)}`);
    await page.close();
  }
  await context.close();
});

// Held frames: the canvas's pixels and a screenshot of it equal `lightshow render` of the same
// frame at the same size, with no differing pixel: sweeps, flashes, both scenes, after a switch,
// tall, square and wide canvases.
test('frames', async ({browser, url}) => {
  const cases = [
    {scene: 0, frames: 45, size: '540x960'},    // the forward sweep
    {scene: 0, frames: 430, size: '360x640'},   // the flashes
    {scene: 1, frames: 280, size: '540x960'},
    {scene: 1, frames: 470, size: '800x450'},   // a wide canvas, flashing
    {scene: 0, frames: 200, size: '500x500', clicks: ['to_tree@150']},  // after the switch
  ];
  const context = await browser.newContext({deviceScaleFactor: 1});
  for (const c of cases) {
    const what = `scene ${c.scene} frame ${c.frames} at ${c.size}${c.clicks ? ' after ' + c.clicks : ''}`;
    const [w, h] = c.size.split('x').map(Number);
    const page = await context.newPage();
    await page.setViewportSize({width: w, height: h});
    await page.goto(held_url(url, c));
    await page.waitForFunction((t) => document.title === t, `lightshow frame ${c.frames}`, {timeout: 120000});
    const want = native_frame(c.scene, c.frames, c.size, c.clicks || []);
    const canvas = await canvas_pixels(page);
    if (canvas.width !== want.width || canvas.height !== want.height)
      throw new Error(`${what}: canvas ${canvas.width}x${canvas.height}, render ${want.width}x${want.height}`);
    let d = first_difference(canvas.pixels, want.pixels, want.width);
    if (d) throw new Error(`${what}: canvas: ${d.count} pixels differ, first (${d.x}, ${d.y}): ${d.page} vs ${d.native}`);
    const shot = decode_png(await page.locator('#show').screenshot());
    d = first_difference(shot.pixels, want.pixels, want.width);
    if (d) throw new Error(`${what}: screenshot: ${d.count} pixels differ, first (${d.x}, ${d.y}): ${d.page} vs ${d.native}`);
    await page.close();
  }
  await context.close();
});

// The centre of a button in page coordinates, from the canvas pixels the page reports.
async function button_centre(page, name) {
  return page.evaluate((name) => {
    const el = document.getElementById('show');
    const b = window.lightshow.buttons().find((x) => x.object === name);
    if (!b) return null;
    const r = el.getBoundingClientRect();
    const [x, y, w, h] = b.rect;
    return {x: r.left + (x + w / 2) * r.width / el.width, y: r.top + (y + h / 2) * r.height / el.height};
  }, name);
}

async function wait_scene(page, scene) {
  await page.waitForFunction((s) => window.lightshow.scene() === s, scene, {timeout: 10000});
}

// A mouse click and then a tap on the button switch the scene, each once (a tap makes no second
// click from the mouse events a browser derives from it); a click beside the button does nothing.
test('buttons', async ({browser, url}) => {
  const context = await browser.newContext({hasTouch: true, viewport: {width: 412, height: 732}, deviceScaleFactor: 2});
  const page = await open_page(context, `${url}?scene=0`);
  const to_tree = await button_centre(page, 'to_tree');
  if (!to_tree) throw new Error('scene 0 shows no to_tree button');
  await page.mouse.click(to_tree.x, 30);
  await page.waitForTimeout(300);
  if (await page.evaluate(() => window.lightshow.scene()) !== 0) throw new Error('a click beside the button switched');
  await page.mouse.click(to_tree.x, to_tree.y);
  await wait_scene(page, 1);
  const buttons = await page.evaluate(() => window.lightshow.buttons());
  const back = buttons[0] && await button_centre(page, buttons[0].object);
  if (!back) throw new Error('scene 1 shows no button');
  await page.touchscreen.tap(back.x, back.y);
  await wait_scene(page, 0);
  await page.waitForTimeout(300);
  if (await page.evaluate(() => window.lightshow.scene()) !== 0) throw new Error('one tap switched twice');
  await context.close();
});

// The window's keys: space pauses (the pause mark shows, nothing else changes) and resumes, the
// right arrow steps one frame while paused, f asks for full screen and f again leaves it. The
// canvas fills the window in device pixels; the button under the pointer is lit.
test('keys', async ({browser, url}) => {
  const context = await browser.newContext({viewport: {width: 640, height: 360}, deviceScaleFactor: 1.5});
  const page = await open_page(context, `${url}?scene=1`);
  const size = await page.evaluate(() => [document.getElementById('show').width, document.getElementById('show').height]);
  if (size[0] !== 960 || size[1] !== 540) throw new Error(`canvas ${size.join('x')} in a 640x360 window at 1.5 pixels a point`);
  const frame = () => page.evaluate(() => window.lightshow.frame());
  await page.keyboard.press(' ');
  await page.waitForTimeout(100);
  const paused = await frame();
  await page.waitForTimeout(500);
  if (await frame() !== paused) throw new Error('the show went on after space');
  // Paused, the picture is the show's frame with the pause mark in its top-right corner only.
  const shown = await canvas_pixels(page);
  const show_frame = native_frame(1, paused, '960x540', []);
  const mark = differing_box(shown.pixels, show_frame.pixels, 960);
  if (!mark || mark.x0 < 960 * 0.7 || mark.y1 > 540 * 0.3)
    throw new Error(`paused picture against the frame: ${mark ? JSON.stringify(mark) : 'no pause mark'}`);
  // The button under the pointer is lit: only pixels within its rectangle change.
  const [bx, by, bw, bh] = (await page.evaluate(() => window.lightshow.buttons()))[0].rect;
  await page.mouse.move((bx + bw / 2) / 1.5, (by + bh / 2) / 1.5);
  await page.waitForTimeout(200);
  const lit = differing_box((await canvas_pixels(page)).pixels, shown.pixels, 960);
  if (!lit || lit.x0 < bx || lit.x1 >= bx + bw || lit.y0 < by || lit.y1 >= by + bh)
    throw new Error(`hovering the button changed ${lit ? JSON.stringify(lit) : 'nothing'}, not inside ${[bx, by, bw, bh]}`);
  await page.mouse.move(5, 5);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((f) => window.lightshow.frame() === f + 1, paused, {timeout: 5000});
  await page.waitForTimeout(300);
  if (await frame() !== paused + 1) throw new Error('the right arrow stepped more than one frame');
  await page.keyboard.press(' ');
  await page.waitForFunction((f) => window.lightshow.frame() > f + 10, paused + 1, {timeout: 5000});
  await page.keyboard.press('f');
  await page.waitForFunction(() => document.fullscreenElement !== null, null, {timeout: 5000});
  await page.keyboard.press('f');
  await page.waitForFunction(() => document.fullscreenElement === null, null, {timeout: 5000});
  await context.close();
});

// A browser without WebAssembly gets a message saying so, not a blank page.
test('no_webassembly', async ({browser, url}) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => { delete window.WebAssembly; });
  await page.goto(url);
  const message = page.locator('#message');
  await message.waitFor({state: 'visible', timeout: 5000});
  if (!/WebAssembly/.test(await message.textContent())) throw new Error(`message: ${await message.textContent()}`);
  await context.close();
});

// A chromium of our own, spoken to over the DevTools protocol directly: Playwright keeps every
// page it drives visible, so a hidden tab is made here the way a person makes one, by opening
// another tab in front of it. The protocol goes over chromium's debugging pipe (fds 3 and 4,
// messages ended by a NUL byte), which needs no WebSocket client of node's.
async function raw_chromium() {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');  // chromium will not start as root without it
  const child = spawn(find_chromium(), args, {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
  const [to_browser, from_browser] = [child.stdio[3], child.stdio[4]];
  let id = 0;
  const waiting = new Map();
  let pending = Buffer.alloc(0);
  from_browser.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end; (end = pending.indexOf(0)) >= 0; pending = pending.subarray(end + 1)) {
      const d = JSON.parse(pending.subarray(0, end).toString('utf8'));
      if (d.id && waiting.has(d.id)) {
        const [ok, fail] = waiting.get(d.id);
        waiting.delete(d.id);
        if (d.error) fail(new Error(d.error.message)); else ok(d.result);
      }
    }
  });
  child.once('exit', (code) => {
    for (const [, fail] of waiting.values()) fail(new Error(`chromium ended (${code})`));
    waiting.clear();
  });
  // A command to the browser, or with `session` to a target attached to it.
  const send = (method, params = {}, session) => new Promise((ok, fail) => {
    waiting.set(++id, [ok, fail]);
    to_browser.write(JSON.stringify({id, method, params, ...(session ? {sessionId: session} : {})}) + '\0');
  });
  // A page's target as one session: send() as to the browser, but to that page.
  const attach = async (targetId) => {
    const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
    return {send: (method, params = {}) => send(method, params, sessionId)};
  };
  return {send, attach, close: () => new Promise((r) => { child.once('exit', r); child.kill(); })};
}

// While the tab is hidden the show takes no step and draws nothing; shown again, it goes on.
test('hidden', async ({url}) => {
  const browser = await raw_chromium();
  try {
    const {targetInfos} = await browser.send('Target.getTargets');
    const first = targetInfos.find((t) => t.type === 'page');
    const page = await browser.attach(first.targetId);
    const value = async (expression) => (await page.send('Runtime.evaluate', {expression, returnByValue: true})).result.value;
    const wait_for = async (expression, what) => {
      for (const until = Date.now() + 20000; Date.now() < until; await new Promise((r) => setTimeout(r, 50)))
        if (await value(expression)) return;
      throw new Error(`timed out waiting for ${what}`);
    };
    await page.send('Page.navigate', {url: `${url}?scene=0`});
    await wait_for('window.lightshow !== undefined && window.lightshow.stepped > 10', 'the show to play');
    const other = await browser.send('Target.createTarget', {url: 'about:blank', newWindow: false});
    await wait_for('document.visibilityState === "hidden"', 'the tab to be hidden');
    const before = await value('window.lightshow.stepped');
    const drawn = await value('window.lightshow.drawn');
    await new Promise((r) => setTimeout(r, 1000));
    const after = await value('window.lightshow.stepped');
    if (after !== before) throw new Error(`${after - before} steps taken while hidden`);
    const drawn_after = await value('window.lightshow.drawn');
    if (drawn_after !== drawn) throw new Error(`${drawn_after - drawn} pictures drawn while hidden`);
    await browser.send('Target.activateTarget', {targetId: first.targetId});
    await wait_for(`document.visibilityState === "visible" && window.lightshow.stepped > ${after + 10}`, 'the show to go on');
    const resumed = await value('window.lightshow.stepped');
    // Back from a second hidden: the pace starts afresh instead of catching up the whole second.
    if (resumed - after > 40) throw new Error(`${resumed - after} steps taken at once on return`);
    await browser.send('Target.closeTarget', {targetId: other.targetId});
  } finally {
    await browser.close();
  }
});

// Chromium finds the manifest sound and the page installable (Playwright's contexts are
// incognito ones, which is the one objection allowed).
test('installable', async ({browser, url}) => {
  const context = await browser.newContext();
  const page = await open_page(context, `${url}?scene=0`);
  const cdp = await context.newCDPSession(page);
  const manifest = await cdp.send('Page.getAppManifest');
  if (manifest.errors.length) throw new Error(`manifest: ${JSON.stringify(manifest.errors)}`);
  const {installabilityErrors} = await cdp.send('Page.getInstallabilityErrors');
  const objections = installabilityErrors.map((e) => e.errorId).filter((id) => id !== 'in-incognito');
  if (objections.length) throw new Error(`not installable: ${objections.join(', ')}`);
  await context.close();
});

// Links no page can honour as asked: the longest run steps in slices and the page keeps answering
// (its title counts the steps); a canvas past what a tab holds, and a trace too long to show, are
// refused with a message that says why, never an out-of-memory error; 8K itself draws.
test('hostile_links', async ({browser, url}) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(held_url(url, {scene: 0, frames: 100000000}));
  await page.waitForFunction(() => /^lightshow stepping \d+ of 100000000$/.test(document.title), null, {timeout: 60000});
  for (let k = 0; k < 5; ++k) {
    const t0 = Date.now();
    const [title] = await Promise.all([page.evaluate(() => document.title), page.mouse.move(10 + k, 10)]);
    // Well under the minutes one call for every step took; loose, for a busy machine.
    if (Date.now() - t0 > 5000) throw new Error(`the page took ${Date.now() - t0} ms to answer while stepping`);
    if (!/^lightshow stepping/.test(title)) throw new Error(`title while stepping: ${title}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  for (const [query, says] of [[{size: '16384x16384'}, /is 268435456 pixels; the page draws at most 33177600/],
                                [{size: '8000x8000'}, /is 64000000 pixels; the page draws at most/],
                                [{trace: true, frames: 20000}, /A trace shows at most 10000 frames/]]) {
    await page.goto(held_url(url, {scene: 0, frames: 1, ...query}));
    const message = page.locator('#message');
    await message.waitFor({state: 'visible', timeout: 30000});
    const text = await message.textContent();
    if (!says.test(text) || /bad_alloc/.test(text)) throw new Error(`${JSON.stringify(query)}: ${text}`);
  }
  await page.goto(held_url(url, {scene: 0, frames: 3, size: '7680x4320'}));
  await page.waitForFunction(() => document.title === 'lightshow frame 3', null, {timeout: 120000});
  const shown = await page.evaluate(() => [document.getElementById('show').width, document.getElementById('message').hidden]);
  if (shown[0] !== 7680 || !shown[1]) throw new Error(`8K: canvas ${shown[0]} wide, message shown: ${!shown[1]}`);
  await context.close();
});

// After one visit the page loads and plays with the server gone: the service worker's copy.
test('offline', async ({browser, url, server}) => {
  const context = await browser.newContext();
  const page = await open_page(context, `${url}?scene=1`);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller)
      await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, {once: true}));
  });
  await server.stop();
  server.stopped = true;
  await page.goto(held_url(url, {scene: 1, frames: 90, size: '270x480'}));
  await page.waitForFunction(() => document.title === 'lightshow frame 90', null, {timeout: 30000});
  await page.goto(`${url}?scene=0`);
  await page.waitForFunction(() => window.lightshow && window.lightshow.stepped > 30, null, {timeout: 30000});
  await context.close();
});

wallpaper_tests(test, {program, site, work, decode_png, native_frame, first_difference, canvas_pixels, open_page, held_url,
                       button_centre});
pointer_tests(test, {open_page, button_centre, canvas_pixels, first_difference, differing_box});

async function main() {
  const executable = find_chromium();
  if (!executable) {
    console.error('web test: no chromium on PATH (install Debian\'s chromium, or set LIGHTSHOW_CHROMIUM)');
    process.exit(77);
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--force-color-profile=srgb'];
  const browser = await chromium.launch({executablePath: executable, headless: true, args});
  let failed = 0;
  try {
    if (bench) {
      const server = await start_server();
      const context = await browser.newContext();
      const page = await open_page(context, held_url(server.url, {scene: 0, frames: 0}), 'lightshow frame 0');
      const ms = await page.evaluate(() => window.lightshow.time_steps(200000, 7));
      console.log(JSON.stringify({web_step_ns: ms * 1e6, steps: 200000, browser: browser.version()}));
      await context.close();
      await server.stop();
      return 0;
    }
    for (const t of tests) {
      if (only && t.name !== only) continue;
      const server = await start_server();
      const started = Date.now();
      try {
        await t.body({browser, url: server.url, server});
        console.log(`ok   ${t.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (e) {
        ++failed;
        console.log(`FAIL ${t.name}: ${e.message}`);
      } finally {
        if (!server.stopped) await server.stop();
      }
    }
  } finally {
    await browser.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`web test: ${e.stack || e}`);
  process.exit(1);
});
