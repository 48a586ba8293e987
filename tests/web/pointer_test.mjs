// The pointer on the page's canvas, in headless chromium, with the show paused so one frame holds
// still: the button under the pointer lights, pressed it looks pressed, dragged off it looks as
// it does untouched and a release there clicks nothing; a press and a release on it light it as
// hovered again and switch the scene once the show goes on.
// Registered by web_test.mjs, whose helpers it is handed.

export function pointer_tests(test, t) {
  test('pointer', async ({browser, url}) => {
    const context = await browser.newContext({viewport: {width: 540, height: 960}});
    const page = await t.open_page(context, `${url}?scene=0`);
    const buttons = await page.evaluate(() => window.lightshow.buttons());
    const to_tree = await t.button_centre(page, 'to_tree');
    if (!to_tree) throw new Error('scene 0 shows no to_tree button');
    const [bx, by, bw, bh] = buttons.find((b) => b.object === 'to_tree').rect;
    const rects = buttons.map((b) => b.rect);
    const off = {x: 5, y: 5};
    if (rects.some(([x, y, w, h]) => off.x >= x && off.x < x + w && off.y >= y && off.y < y + h))
      throw new Error('the point meant to be off every button is on one');

    const scene = () => page.evaluate(() => window.lightshow.scene());
    const pause = async () => {
      await page.keyboard.press(' ');
      await page.waitForTimeout(150);
    };
    // The canvas after the pointer did `act`, once the page had a frame to draw it in.
    const after = async (act) => {
      await act();
      await page.waitForTimeout(150);
      return (await t.canvas_pixels(page)).pixels;
    };
    const same = (a, b, what) => {
      const d = t.first_difference(a, b, 540);
      if (d) throw new Error(`${what}: ${d.count} pixels differ, first (${d.x}, ${d.y})`);
    };
    const within_button = (a, b, what) => {
      const box = t.differing_box(a, b, 540);
      if (!box || box.x0 < bx || box.x1 >= bx + bw || box.y0 < by || box.y1 >= by + bh)
        throw new Error(`${what} changed ${box ? JSON.stringify(box) : 'nothing'}, not inside ${[bx, by, bw, bh]}`);
    };

    // Pressed, dragged off, released off the button: no click.
    await page.mouse.move(off.x, off.y);
    await pause();
    const plain = (await t.canvas_pixels(page)).pixels;
    const hovered = await after(() => page.mouse.move(to_tree.x, to_tree.y));
    within_button(hovered, plain, 'hovering the button');
    const pressed = await after(() => page.mouse.down());
    within_button(pressed, plain, 'pressing the button');
    if (!t.first_difference(pressed, hovered, 540)) throw new Error('the pressed button looks as the hovered one');
    same(await after(() => page.mouse.move(off.x, off.y)), plain, 'dragged off the button');
    same(await after(() => page.mouse.move(to_tree.x, to_tree.y)), pressed, 'dragged back onto the button');
    await page.mouse.move(off.x, off.y);
    same(await after(() => page.mouse.up()), plain, 'released off the button');
    await pause();
    const resumed = await page.evaluate(() => window.lightshow.frame());
    await page.waitForFunction((f) => window.lightshow.frame() > f + 30, resumed, {timeout: 10000});
    if (await scene() !== 0) throw new Error('a release off the button clicked it');

    // Pressed and released on the button: lit as hovered, and the scene switches.
    await pause();
    const still = (await t.canvas_pixels(page)).pixels;
    const lit = await after(() => page.mouse.move(to_tree.x, to_tree.y));
    within_button(lit, still, 'hovering the button');
    within_button(await after(() => page.mouse.down()), still, 'pressing the button');
    same(await after(() => page.mouse.up()), lit, 'released on the button');
    if (await scene() !== 0) throw new Error('the scene switched while paused');
    await pause();
    await page.waitForFunction(() => window.lightshow.scene() === 1, null, {timeout: 10000});
    await context.close();
  });
}
