// Two `lightshow serve --sync-clock` players and the web page in headless chromium (the
// system's): player A is given player B as its peer, B learns A from it, and the page is served by
// B. At the same instants the two players' frames (each its frame with the time it was at it,
// carried on at 60 a second to the instant) differ by at most one frame; a tap on the page's
// button switches both players on the same frame, and the page, within a frame of both, follows.
//   node sync_page_test.mjs LIGHTSHOW SITE_DIR      (playwright-core on NODE_PATH)
import {spawn} from 'node:child_process';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');
const [lightshow, site] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) { failures.push(what); console.log('FAIL:', what); } };
const epoch = Math.floor(Date.now() / 1000) - 3 * 24 * 3600 - 17;  // far past any cycle
const players = [];

// A player on a free loopback port; its port, its log lines and a way to wait for one.
async function start(more) {
  const args = ['serve', '--no-rotate', '--sync-clock', '--epoch', String(epoch), '--listen', '127.0.0.1:0',
    '--site', site, '--verbose', ...more];
  const proc = spawn(lightshow, args, {stdio: ['ignore', 'ignore', 'pipe']});
  players.push(proc);
  const p = {lines: [], text: ''};
  proc.stderr.on('data', (d) => { p.text += d; });
  p.port = await new Promise((resolve, reject) => {
    proc.stderr.on('data', () => {
      const m = /control on http:\/\/127\.0\.0\.1:(\d+)\//.exec(p.text);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', () => reject(new Error('serve ended: ' + p.text)));
  });
  p.state = async () => (await fetch(`http://127.0.0.1:${p.port}/api/state`)).json();
  p.wait = async (predicate, seconds) => {
    for (const end = Date.now() + seconds * 1000; Date.now() < end; await new Promise((r) => setTimeout(r, 50)))
      if (predicate(await p.state())) return true;
    return false;
  };
  await p.wait((s) => s.frame > 0, 60);
  return p;
}

const at = (s, t) => s.frame + (t - s.time_ms) * 60 / 1000;  // a player's clock frame at instant t
const scene_at = (s, t) => s.scene_frame + (t - s.time_ms) * 60 / 1000;
const switched = (s) => s.frame - s.scene_frame;  // the clock frame its scene started on

// Samples at the same instants: the page's frame with the player's time it stepped to it at, and
// both players' told frames carried on to that instant; the worst distances.
async function in_step(page, a, b, count) {
  const worst = {players: 0, page: 0, compared: 0};
  for (let i = 0; i < count; ++i) {
    const seen = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() =>
      resolve({frame: window.lightshow.frame(), at: window.lightshow.stepped_at}))));
    const [sa, sb] = [await a.state(), await b.state()];
    worst.players = Math.max(worst.players, Math.abs(at(sa, seen.at) - at(sb, seen.at)));
    if (sa.scene.index === sb.scene.index && switched(sa) === switched(sb) && ++worst.compared)
      worst.page = Math.max(worst.page, Math.abs(seen.frame - Math.round(scene_at(sa, seen.at))),
        Math.abs(seen.frame - Math.round(scene_at(sb, seen.at))));
    await page.waitForTimeout(150);
  }
  return worst;
}

let browser = null;
try {
  const b = await start([]);
  const a = await start(['--peer', `127.0.0.1:${b.port}`]);
  const learnt = await b.wait(() => /POST \/api\/peer 200/.test(b.text), 30);
  check(learnt, 'player B did not learn player A: ' + b.text);

  browser = await chromium.launch({executablePath: process.env.LIGHTSHOW_CHROMIUM, headless: true,
    args: ['--no-sandbox']});
  const page = await browser.newPage({viewport: {width: 540, height: 960}});
  await page.goto(`http://127.0.0.1:${b.port}/`);
  await page.waitForFunction(() => window.lightshow && window.lightshow.remote, null, {timeout: 60000});
  await page.waitForFunction(() => window.lightshow.frame() > 0, null, {timeout: 60000});

  const before = await in_step(page, a, b, 8);
  check(before.players <= 1, `before the tap, the players are ${before.players.toFixed(2)} frames apart`);

  // The page's button, tapped on the page that player B served.
  const to_tree = await page.evaluate(() => {
    const el = document.getElementById('show');
    const button = window.lightshow.buttons()[0];
    const r = el.getBoundingClientRect();
    const [x, y, w, h] = button.rect;
    return {x: r.left + (x + w / 2) * r.width / el.width, y: r.top + (y + h / 2) * r.height / el.height};
  });
  await page.mouse.click(to_tree.x, to_tree.y);
  const both = await a.wait((s) => s.scene.index === 1, 30) && await b.wait((s) => s.scene.index === 1, 30);
  const [sa, sb] = [await a.state(), await b.state()];
  check(both && switched(sa) === switched(sb),
    `after the tap: A in scene ${sa.scene.index} from frame ${switched(sa)}, B in ${sb.scene.index} from ${switched(sb)}`);
  await page.waitForFunction(() => window.lightshow.scene() === 1, null, {timeout: 30000}).catch(() => {});
  check(await page.evaluate(() => window.lightshow.scene()) === 1, 'the page did not follow the players to scene 1');

  const after = await in_step(page, a, b, 8);
  check(after.players <= 1, `after the tap, the players are ${after.players.toFixed(2)} frames apart`);
  check(after.compared === 8 && after.page <= 1,
    `the page is ${after.page} frames from the players (${after.compared} of 8 samples in one scene)`);
  if (process.env.VERBOSE) console.log(before, after, switched(sa), switched(sb));
} finally {
  if (browser) await browser.close();
  for (const p of players) p.kill('SIGTERM');
}
console.log('sync page test:', failures.length ? 'FAIL' : 'ok');
process.exit(failures.length ? 1 : 0);
