// The page as a wallpaper (?wallpaper=1, &fps=N), in headless chromium: its frames are
// `lightshow render --no-buttons`'s, its trace `lightshow trace`'s across the build's rotation; it
// takes no click or tap, changes scene by itself, draws at most N pictures a second while it keeps
// 60 steps a second, and draws nothing while its canvas is out of the window.
// Registered by web_test.mjs, whose helpers it is handed.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function wallpaper_tests(test, t) {
  const wallpaper_url = (base, held) => `${t.held_url(base, held)}&wallpaper=1`;

  // The frame `lightshow render --no-buttons` writes.
  function native_bare_frame(scene, frames, size) {
    const out = path.join(t.work, `bare-${scene}-${frames}-${size}.png`);
    execFileSync(t.program, ['render', '--no-buttons', '--scene', String(scene), '--frames', String(frames),
                             '--size', size, '--out', out]);
    return t.decode_png(fs.readFileSync(out));
  }

  // Held wallpaper frames equal `render --no-buttons` pixel for pixel (and so differ from the frame
  // with its buttons where the buttons are), tall and wide, served and from a copy of the site
  // opened as a file; the trace over the first scene's stay and into the next equals
  // `lightshow trace`, rotation included.
  test('wallpaper_frames', async ({browser, url}) => {
    const context = await browser.newContext({deviceScaleFactor: 1});
    const copy = path.join(t.work, 'site-copy');
    fs.cpSync(t.site, copy, {recursive: true});
    const as_file = `file://${copy}/index.html`;
    for (const c of [{scene: 0, frames: 45, size: '540x960'}, {scene: 1, frames: 470, size: '800x450'},
                     {scene: 1, frames: 300, size: '450x800', base: as_file}]) {
      const what = `scene ${c.scene} frame ${c.frames} at ${c.size}${c.base ? ' as a file' : ''}`;
      const [w, h] = c.size.split('x').map(Number);
      const page = await context.newPage();
      await page.setViewportSize({width: w, height: h});
      await page.goto(wallpaper_url(c.base || url, c));
      await page.waitForFunction((f) => document.title === f, `lightshow frame ${c.frames}`, {timeout: 120000});
      const shown = await t.canvas_pixels(page);
      const d = t.first_difference(shown.pixels, native_bare_frame(c.scene, c.frames, c.size).pixels, w);
      if (d) throw new Error(`${what}: ${d.count} pixels differ from render --no-buttons, first (${d.x}, ${d.y})`);
      if (!t.first_difference(shown.pixels, t.native_frame(c.scene, c.frames, c.size, []).pixels, w))
        throw new Error(`${what}: the frame with its buttons looks the same (no buttons to leave out?)`);
      await page.close();
    }
    const want = execFileSync(t.program, ['trace', '--frames', '1200'], {maxBuffer: 1 << 30}).toString();
    if (!/"rotate_to":1/.test(want)) throw new Error('lightshow trace shows no rotation in 1200 frames');
    const page = await t.open_page(context, wallpaper_url(url, {scene: 0, frames: 1200, trace: true}),
                                   'lightshow frame 1200');
    const got = await page.locator('#trace').textContent();
    if (got !== want) {
      const [g, w] = [got.split('\n'), want.split('\n')];
      const i = w.findIndex((line, k) => g[k] !== line);
      throw new Error(`trace line ${i + 1} differs:\n  page:   ${(g[i] || '').slice(0, 300)}\n  native: ${w[i].slice(0, 300)}`);
    }
    await context.close();
  });

  // Live: the canvas fills a phone's window; a click and a tap where the button is change
  // nothing and light nothing; the scene changes by itself when its stay is over.
  test('wallpaper_live', async ({browser, url}) => {
    const context = await browser.newContext({hasTouch: true, viewport: {width: 412, height: 732}, deviceScaleFactor: 2});
    const plain = await t.open_page(context, `${url}?scene=0`);
    const to_tree = await t.button_centre(plain, 'to_tree');
    await plain.close();
    if (!to_tree) throw new Error('scene 0 shows no to_tree button');
    const page = await t.open_page(context, `${url}?scene=0&wallpaper=1`);
    const size = await page.evaluate(() => [document.getElementById('show').width, document.getElementById('show').height]);
    if (size[0] !== 824 || size[1] !== 1464) throw new Error(`canvas ${size.join('x')} in a 412x732 window at 2 pixels a point`);
    if ((await page.evaluate(() => window.lightshow.buttons())).length) throw new Error('the wallpaper lists buttons');
    await page.mouse.click(to_tree.x, to_tree.y);
    await page.touchscreen.tap(to_tree.x, to_tree.y);
    await page.keyboard.press(' ');
    const after = await page.evaluate(() => window.lightshow.frame());
    await page.waitForFunction((f) => window.lightshow.frame() > f + 20, after, {timeout: 10000});
    const state = await page.evaluate(() => [window.lightshow.scene(), window.lightshow.frame()]);
    // The build's first scene stays longer than these frames (wallpaper_frames sees it rotate later).
    if (state[0] !== 0) throw new Error(`a click, a tap or space changed the wallpaper's scene (frame ${state[1]})`);
    await page.waitForFunction(() => window.lightshow.scene() === 1, null, {timeout: 120000});
    await context.close();
  });

  // A picture equal to the last is not drawn again (scene 0's flashes hold some for several steps),
  // yet the canvas always shows the frame the show is at: each sample equals render --no-buttons.
  test('wallpaper_unchanged', async ({browser, url}) => {
    const context = await browser.newContext({viewport: {width: 320, height: 240}, deviceScaleFactor: 1});
    const page = await t.open_page(context, `${url}?scene=0&wallpaper=1`);
    const start = await page.evaluate(() => [window.lightshow.stepped, window.lightshow.drawn]);
    for (let k = 0; k < 6; ++k) {
      await page.waitForTimeout(1200);
      const shown = await page.evaluate(() => {
        const el = document.getElementById('show');
        const d = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
        return {frame: window.lightshow.frame(), scene: window.lightshow.scene(), data: Array.from(d)};
      });
      if (shown.scene !== 0) break;  // the build rotated on (a slow machine): render starts no later scene
      const d = t.first_difference(Buffer.from(shown.data), native_bare_frame(0, shown.frame, '320x240').pixels, 320);
      if (d) throw new Error(`frame ${shown.frame}: the canvas is not that frame: ${d.count} pixels differ`);
    }
    const end = await page.evaluate(() => [window.lightshow.stepped, window.lightshow.drawn]);
    const [steps, pictures] = [end[0] - start[0], end[1] - start[1]];
    if (pictures >= steps) throw new Error(`${pictures} pictures for ${steps} steps: none left out`);
    console.log(`     ${pictures} pictures for ${steps} steps`);
    await context.close();
  });

  // Pictures and steps a second over two seconds of the page's own clock.
  async function rates(page) {
    return page.evaluate(async () => {
      const h = window.lightshow;
      const [s0, d0, t0] = [h.stepped, h.drawn, performance.now()];
      await new Promise((r) => setTimeout(r, 2000));
      const seconds = (performance.now() - t0) / 1000;
      return {steps: (h.stepped - s0) / seconds, pictures: (h.drawn - d0) / seconds};
    });
  }

  // &fps=30 halves the pictures a second of the uncapped page while both take 60 steps a second;
  // &fps=12 takes five steps a picture.
  test('wallpaper_fps', async ({browser, url}) => {
    const context = await browser.newContext({viewport: {width: 320, height: 240}});
    const measured = {};
    for (const fps of [null, 30, 12]) {
      const page = await t.open_page(context, `${url}?scene=0&wallpaper=1${fps ? `&fps=${fps}` : ''}`);
      measured[fps] = await rates(page);
      await page.close();
    }
    const said = JSON.stringify(measured);
    for (const fps of [null, 30, 12]) {
      const m = measured[fps];
      if (m.steps < 50 || m.steps > 66) throw new Error(`fps ${fps}: ${m.steps} steps a second: ${said}`);
      if (fps && (m.pictures > fps * 1.05 || m.pictures < fps * 0.7))
        throw new Error(`fps ${fps}: ${m.pictures} pictures a second: ${said}`);
    }
    // Halved where the uncapped page kept up with a 60 Hz display (a starved browser gives fewer
    // animation frames to both; the cap above still holds there).
    const half = measured[30].pictures / measured[null].pictures;
    if (measured[null].pictures >= 50 && (half < 0.4 || half > 0.6)) throw new Error(`fps 30 drew ${half} of the uncapped page's pictures: ${said}`);
    console.log(`     rates: ${said}`);
  });

  // A canvas moved out of the window draws nothing and takes no step; back in, the show goes on.
  test('wallpaper_off_screen', async ({browser, url}) => {
    const context = await browser.newContext({viewport: {width: 320, height: 240}});
    const page = await t.open_page(context, `${url}?scene=0&wallpaper=1`);
    const counts = () => page.evaluate(() => [window.lightshow.stepped, window.lightshow.drawn]);
    await page.evaluate(() => { document.getElementById('show').style.transform = 'translateY(300vh)'; });
    // The observer tells the page at its next rendering; after that no picture and no step.
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    const before = await counts();
    await page.waitForTimeout(1000);
    const after = await counts();
    if (after[0] !== before[0] || after[1] !== before[1])
      throw new Error(`off screen: ${after[0] - before[0]} steps, ${after[1] - before[1]} pictures in a second`);
    await page.evaluate(() => { document.getElementById('show').style.transform = ''; });
    await page.waitForFunction((d) => window.lightshow.drawn > d + 10, after[1], {timeout: 10000});
    await context.close();
  });
}
