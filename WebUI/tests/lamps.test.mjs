// Lamp rings, halos, the scan arc and the word patch, read back from the two full-shell canvases.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { centreOf, emit, geometry, openPage, useBrowser } from './harness.mjs';

const env = useBrowser();

async function open() {
  const page = await openPage(env.browser, env.server.url, { backend: true });
  await page.waitForFunction(() => document.getElementById('patchCanvas').width === 1200);
  page.geometry = await geometry(page);
  return page;
}

// Indices of the dots of one ring drawn unlit on the patch canvas, and the light canvas's
// alpha at each dot's centre.
function dots(page, key) {
  return page.evaluate((k) => new Promise((resolve) => {
    requestAnimationFrame(async () => {
      const { GEOMETRY } = await import('/geometry.js');
      const read = (id, x, y) => document.getElementById(id).getContext('2d').getImageData(Math.round(x - 0.5), Math.round(y - 0.5), 1, 1).data;
      const unlit = [];
      const light = [];
      GEOMETRY[k].dots.forEach((d, i) => {
        if (read('patchCanvas', d.x, d.y)[3] > 0) unlit.push(i);
        light.push(read('lightCanvas', d.x, d.y)[3]);
      });
      resolve({ unlit, light });
    });
  }), key);
}

function alphaAt(page, x, y) {
  return page.evaluate(([px, py]) => document.getElementById('lightCanvas').getContext('2d')
    .getImageData(Math.round(px), Math.round(py), 1, 1).data[3], [x, y]);
}

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

describe('lamp rings', () => {
  // parameter, value, ring, indices of the lit dots
  const cases = [
    ['low', 0, 'low', [7]],
    ['low', 6, 'low', range(7, 14)],
    ['low', -3, 'low', range(4, 7)],
    ['mid', -6, 'mid', range(0, 7)],
    ['high', 1.1, 'high', [7, 8]],
    ['character', 50, 'hero', range(0, 10)],
    ['character', 0, 'hero', [0]],
    ['character', 100, 'hero', range(0, 20)],
    ['character', 200, 'hero', range(0, 40)],
  ];
  for (const [id, value, key, lit] of cases) {
    test(`${id} at ${value} lights dots ${lit.length === 1 ? lit[0] : `${lit[0]} to ${lit.at(-1)}`} of the ${key} ring`, async () => {
      const page = await open();
      await emit(page, 'vantor.params', { [id]: value });
      const { unlit, light } = await dots(page, key);
      const n = page.geometry[key].dots.length;
      assert.deepEqual(range(0, n - 1).filter((i) => !unlit.includes(i)), lit);
      if (key !== 'hero') {
        // no halo on an untouched tone knob: the light canvas holds only the lit lamps
        assert.deepEqual(light.map((a, i) => [i, a > 100]).filter(([, on]) => on).map(([i]) => i), lit);
      }
      await page.context().close();
    });
  }

  test('with power off no lamp, halo or scan arc is lit, every dot is drawn unlit, and the word patch stays', async () => {
    const page = await open();
    await page.evaluate(() => window.__vantor.light.setScan(0.5));
    await emit(page, 'vantor.params', { bypass: true, character: 150, low: 6 });
    const total = await page.evaluate(() => {
      const c = document.getElementById('lightCanvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 3; i < d.length; i += 4) sum += d[i];
      return sum;
    });
    assert.equal(total, 0);
    for (const key of ['hero', 'low', 'mid', 'high']) {
      const { unlit } = await dots(page, key);
      assert.equal(unlit.length, page.geometry[key].dots.length, key);
    }
    const patchAlpha = await page.evaluate(() => document.getElementById('patchCanvas').getContext('2d').getImageData(600, 610, 1, 1).data[3]);
    assert.equal(patchAlpha, 255);
    await page.context().close();
  });
});

describe('halos', () => {
  test('pressing the Input knob lights a halo around it and no lamps; a release anywhere puts it out', async () => {
    const page = await open();
    const g = page.geometry.gainL;
    assert.equal(await alphaAt(page, g.cx + g.bezel + 8, g.cy), 0);
    const c = await centreOf(page, '#knobInput');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    assert.ok(await alphaAt(page, g.cx + g.bezel + 8, g.cy) > 60, 'halo lit');
    assert.equal(await alphaAt(page, g.cx, g.cy), 0, 'the cap stays uncovered');
    await page.mouse.move(20, 20);
    await page.mouse.up();
    assert.equal(await alphaAt(page, g.cx + g.bezel + 8, g.cy), 0);
    await page.context().close();
  });

  test('a knob whose pointer capture is taken away puts its halo out', async () => {
    const page = await open();
    const g = page.geometry.low;
    await page.evaluate(() => {
      document.getElementById('knobLow').addEventListener('gotpointercapture', (e) => { window.__capturedId = e.pointerId; });
    });
    const c = await centreOf(page, '#knobLow');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 5);
    assert.ok(await alphaAt(page, g.cx + g.bezel + 8, g.cy) > 60, 'halo lit');
    await page.evaluate(() => document.getElementById('knobLow').releasePointerCapture(window.__capturedId));
    await page.mouse.move(c.x, c.y - 6); // the browser reports the lost capture with the next pointer event
    assert.equal(await alphaAt(page, g.cx + g.bezel + 8, g.cy), 0);
    await page.mouse.up();
    await page.context().close();
  });

  const glow = [
    ['silence', { outRms: [0, 0], active: true }, 0],
    ['-40 dB', { outRms: [0.01, 0.01], active: true }, 0],
    ['-23 dB', { outRms: [0.0708, 0.0708], active: true }, 0.5],
    ['-6 dB', { outRms: [0.5, 0.5], active: true }, 1],
    ['-6 dB but inactive', { outRms: [0.5, 0.5], active: false }, 0],
  ];
  for (const [name, m, expected] of glow) {
    test(`the output at ${name} sets the Character glow to ${expected}`, async () => {
      const page = await open();
      await emit(page, 'vantor.meters', { inPeak: [0, 0], inRms: [0, 0], outPeak: [0, 0], limGr: 0, chrGr: 0, ...m });
      assert.equal(await page.evaluate(() => window.__vantor.light.state.glow), expected);
      await page.context().close();
    });
  }

  test('the Character halo brightens from rest with the output level', async () => {
    const page = await open();
    const g = page.geometry.hero;
    const probe = [g.cx, g.cy + g.bezel + 20];
    const rest = await alphaAt(page, ...probe);
    await emit(page, 'vantor.meters', { inPeak: [0, 0], inRms: [0, 0], outPeak: [0.9, 0.9], outRms: [0.5, 0.5], limGr: 0, chrGr: 0, active: true });
    const loud = await alphaAt(page, ...probe);
    assert.ok(rest > 0, 'a resting halo');
    assert.ok(loud > 3 * rest, `loud ${loud} vs rest ${rest}`);
    await page.context().close();
  });
});

describe('scan arc', () => {
  test('a scan angle of 0 draws the arc from 3 o\'clock clockwise over 1.3 radians, its head brightest', async () => {
    const page = await open();
    const g = page.geometry.hero;
    const R = g.ring + 13;
    const at = (a) => alphaAt(page, g.cx + R * Math.cos(a), g.cy + R * Math.sin(a));
    const before = [await at(-0.3), await at(1.2)];
    await page.evaluate(() => window.__vantor.light.setScan(0));
    const head = await at(1.25);
    const tail = await at(0.1);
    const outside = await at(-0.3);
    assert.ok(head > before[1] + 120, `head ${head}`);
    assert.ok(tail < head / 3, `tail ${tail}`);
    assert.equal(outside, before[0]);
    await page.context().close();
  });
});

describe('word patch', () => {
  test('the printed word row is repainted as plain metal, opaque and with no dark letters left', async () => {
    const page = await open();
    const stats = await page.evaluate(() => {
      const d = document.getElementById('patchCanvas').getContext('2d').getImageData(401, 595, 398, 30).data;
      let minAlpha = 255;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) {
        minAlpha = Math.min(minAlpha, d[i + 3]);
        if (0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2] <= 134) dark++;
      }
      return { minAlpha, dark };
    });
    assert.deepEqual(stats, { minAlpha: 255, dark: 0 });
    await page.context().close();
  });

  test('an artwork that has not decoded yet leaves the row as printed until a later paint can read it', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const page = await openPage(env.browser, env.server.url, {
      backend: true,
      waitUntil: 'domcontentloaded',
      setUp: (p) => p.route('**/shell-orrix.png', async (route) => { await held; await route.continue(); }),
    });
    const patchAlpha = () => page.evaluate(() => document.getElementById('patchCanvas').getContext('2d').getImageData(600, 610, 1, 1).data[3]);
    // the 600 ms start paints the lamps over an artwork that is not there yet
    await page.waitForFunction(() => document.getElementById('patchCanvas').width === 1200);
    assert.equal(await patchAlpha(), 0);
    release();
    await page.waitForFunction(() => document.getElementById('patchCanvas').getContext('2d').getImageData(600, 610, 1, 1).data[3] === 255);
    await page.context().close();
  });
});
