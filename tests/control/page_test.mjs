// The web page as the remote of `lightshow serve`, in headless chromium (the system's): served by
// the player, it shows the player's show within a frame of it (its frame at an instant against
// the player's own frame and time), a click on its button switches the player's scene, and the
// page follows the change the player made.
//   node page_test.mjs LIGHTSHOW SITE_DIR      (playwright-core on NODE_PATH)
import {spawn} from 'node:child_process';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');
const [lightshow, site] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) { failures.push(what); console.log('FAIL:', what); } };

const player = spawn(lightshow, ['serve', '--no-rotate', '--listen', '127.0.0.1:0', '--site', site], {stdio: ['ignore', 'ignore', 'pipe']});
const port = await new Promise((resolve, reject) => {
  let text = '';
  player.stderr.on('data', (d) => {
    text += d;
    const m = /control on http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
    if (m) resolve(Number(m[1]));
  });
  player.on('exit', () => reject(new Error('serve ended: ' + text)));
});
const base = `http://127.0.0.1:${port}`;
const state = async () => (await fetch(`${base}/api/state`)).json();

const browser = await chromium.launch({executablePath: process.env.LIGHTSHOW_CHROMIUM, headless: true,
  args: ['--no-sandbox']});
try {
  const page = await browser.newPage({viewport: {width: 540, height: 960}});
  await page.goto(base + '/');
  await page.waitForFunction(() => window.lightshow && window.lightshow.remote, null, {timeout: 60000});
  await page.waitForFunction(() => window.lightshow.frame() > 0, null, {timeout: 60000});

  // In step: at the same instants, the page's frame of the scene and the player's (its last told
  // frame and time, carried on at 60 a second to the instant the page was read, on its clock).
  // The page is read in an animation frame, with the time (on the player's clock) it stepped to
  // its frame at, so a busy machine that runs the test's own code late cannot make a lag that is
  // not there.
  let worst = 0;
  for (let i = 0; i < 10; ++i) {
    const seen = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() =>
      resolve({frame: window.lightshow.frame(), at: window.lightshow.stepped_at}))));
    const s = await state();
    const player_frame = s.scene_frame - (s.time_ms - seen.at) * 60 / 1000;
    worst = Math.max(worst, Math.abs(seen.frame - Math.floor(player_frame)));
    if (process.env.VERBOSE) console.log(seen.frame, player_frame.toFixed(2), s.time_ms - seen.at);
    await page.waitForTimeout(200);
  }
  check(worst <= 1, `the page is ${worst} frames from the player`);

  // The page's button acts on the player, and the page follows what the player did.
  const to_tree = await page.evaluate(() => {
    const el = document.getElementById('show');
    const b = window.lightshow.buttons()[0];
    const r = el.getBoundingClientRect();
    const [x, y, w, h] = b.rect;
    return {x: r.left + (x + w / 2) * r.width / el.width, y: r.top + (y + h / 2) * r.height / el.height};
  });
  await page.mouse.click(to_tree.x, to_tree.y);
  let s = await state();
  for (const end = Date.now() + 30000; s.scene.index !== 1 && Date.now() < end; s = await state())
    await page.waitForTimeout(100);
  check(s.scene.index === 1, `a click on the page's button left the player in scene ${s.scene.index}`);
  await page.waitForFunction(() => window.lightshow.scene() === 1, null, {timeout: 30000}).catch(() => {});
  check(await page.evaluate(() => window.lightshow.scene()) === 1, 'the page did not follow the player to scene 1');

  // A second phone sees a change made elsewhere at once (server-sent events).
  const other = await browser.newPage({viewport: {width: 300, height: 500}});
  await other.goto(base + '/');
  await other.waitForFunction(() => window.lightshow && window.lightshow.remote, null, {timeout: 60000});
  await fetch(`${base}/api/scene`, {method: 'POST', body: '{"index": 0}'});
  await page.waitForFunction(() => window.lightshow.scene() === 0, null, {timeout: 30000}).catch(() => {});
  await other.waitForFunction(() => window.lightshow.scene() === 0, null, {timeout: 30000}).catch(() => {});
  check(await page.evaluate(() => window.lightshow.scene()) === 0 &&
        await other.evaluate(() => window.lightshow.scene()) === 0, 'a change by the API did not reach both pages');
  if (process.env.LIGHTSHOW_PAGE_SHOT) await page.screenshot({path: process.env.LIGHTSHOW_PAGE_SHOT});
} finally {
  await browser.close();
  player.kill('SIGTERM');
}
console.log('page test:', failures.length ? 'FAIL' : 'ok');
process.exit(failures.length ? 1 : 0);
