import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { WEBUI, geometry, openPage, useBrowser } from './harness.mjs';

const env = useBrowser();

function shellTransform(page) {
  return page.evaluate(() => {
    const m = new DOMMatrix(getComputedStyle(document.getElementById('shell')).transform);
    return { s: m.a, tx: m.e, ty: m.f };
  });
}

describe('the document', () => {
  test('has the skeleton the editor serves: title, style sheet, one module script last, controls in paint order', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      css: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
      scripts: [...document.querySelectorAll('script')].map((s) => [s.type, s.getAttribute('src')]),
      lastInBody: document.body.lastElementChild.tagName,
      children: [...document.getElementById('device').children].map((c) => c.id),
    }));
    assert.equal(doc.lang, 'en');
    assert.equal(doc.title, 'OLVENNA ORRIX');
    assert.deepEqual(doc.css, ['vantor.css']);
    assert.deepEqual(doc.scripts, [['module', 'main.js']]);
    assert.equal(doc.lastInBody, 'SCRIPT');
    assert.deepEqual(doc.children, ['skinSrc', 'patchCanvas', 'lightCanvas', 'learnGroup', 'learnMenu', 'powerGroup',
      'meterIn', 'meterInValue', 'meterOut', 'meterOutValue', 'knobLow', 'knobMid', 'knobHigh', 'knobInput',
      'knobOutput', 'knobCharacter', 'words', 'toggleCharacter', 'toggleLimiter', 'limitDrive', 'dev']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the artwork is a 1586 x 992 8-bit RGB PNG shown stretched onto the 1200 x 750 shell', async () => {
    const png = fs.readFileSync(path.join(WEBUI, 'img', 'shell-orrix.png'));
    assert.equal(png.readUInt32BE(16), 1586);
    assert.equal(png.readUInt32BE(20), 992);
    assert.equal(png[24], 8, 'bit depth');
    assert.equal(png[25], 2, 'colour type RGB');
    const page = await openPage(env.browser, env.server.url, { backend: true });
    await page.waitForFunction(() => document.getElementById('skinSrc').complete);
    const box = await page.evaluate(() => {
      const img = document.getElementById('skinSrc');
      return [img.naturalWidth, img.naturalHeight, img.offsetWidth, img.offsetHeight];
    });
    assert.deepEqual(box, [1586, 992, 1200, 750]);
    await page.context().close();
  });
});

describe('scaling to the window', () => {
  const cases = [
    // window, expected scale and translation of the shell
    { w: 1193, h: 737, s: 1, tx: -2, ty: -2 },
    { w: 2386, h: 737, s: 1, tx: 594.5, ty: -2 },
    { w: 1193, h: 1474, s: 1, tx: -2, ty: 366.5 },
    { w: 950, h: 587, s: 950 / 1193, tx: -2 * (950 / 1193), ty: (587 - 737 * (950 / 1193)) / 2 - 2 * (950 / 1193) },
    { w: 1600, h: 800, s: 800 / 737, tx: (1600 - 1193 * (800 / 737)) / 2 - 2 * (800 / 737), ty: -2 * (800 / 737) },
  ];
  for (const c of cases) {
    test(`a ${c.w} x ${c.h} window shows the crop at scale ${c.s.toFixed(4)}, centred`, async () => {
      const page = await openPage(env.browser, env.server.url, { backend: true, viewport: { width: c.w, height: c.h } });
      const t = await shellTransform(page);
      assert.ok(Math.abs(t.s - c.s) < 1e-4, `scale ${t.s}`);
      assert.ok(Math.abs(t.tx - c.tx) < 0.01, `tx ${t.tx}`);
      assert.ok(Math.abs(t.ty - c.ty) < 0.01, `ty ${t.ty}`);
      await page.context().close();
    });
  }

  test('a resized window is fitted again at once', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    await page.setViewportSize({ width: 2386, height: 1474 });
    await page.waitForFunction(() => new DOMMatrix(getComputedStyle(document.getElementById('shell')).transform).a === 2);
    const t = await shellTransform(page);
    assert.deepEqual(t, { s: 2, tx: -4, ty: -4 });
    await page.context().close();
  });
});

describe('knob geometry', () => {
  test('the generated table holds the six knobs in paint order with their lamp dots', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    const GEOMETRY = await geometry(page);
    await page.context().close();
    assert.deepEqual(Object.keys(GEOMETRY), ['hero', 'low', 'mid', 'high', 'gainL', 'gainR']);
    assert.deepEqual(Object.values(GEOMETRY).map((g) => g.dots.length), [41, 15, 15, 15, 0, 0]);
    assert.deepEqual(GEOMETRY.low.dots[0], { x: 311.96, y: 208.52, a: -131 });
    assert.deepEqual(GEOMETRY.hero.dots[20], { x: 598.7, y: 254.9, a: 0 });
    assert.equal(GEOMETRY.hero.dots[40].a, 142);
    assert.equal(GEOMETRY.mid.dots[14].a, 131);
  });

  const boxes = [['knobCharacter', 'hero'], ['knobLow', 'low'], ['knobMid', 'mid'], ['knobHigh', 'high'],
    ['knobInput', 'gainL'], ['knobOutput', 'gainR']];
  test('every knob box is centred on its geometry centre', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    const GEOMETRY = await geometry(page);
    for (const [id, key] of boxes) {
      const box = await page.locator('#' + id).boundingBox();
      // at scale 1 the shell sits at -2, -2
      const cx = box.x + box.width / 2 + 2;
      const cy = box.y + box.height / 2 + 2;
      assert.ok(Math.abs(cx - GEOMETRY[key].cx) <= 0.1 + 1e-9, `${id} x ${cx}`);
      assert.ok(Math.abs(cy - GEOMETRY[key].cy) <= 0.1 + 1e-9, `${id} y ${cy}`);
    }
    await page.context().close();
  });
});

describe('alignment mode', () => {
  for (const [query, outlined] of [['?fit=1', true], ['', false], ['?fit=0', false]]) {
    test(`with "${query}" the elements ${outlined ? 'show' : 'do not show'} the magenta outline`, async () => {
      const page = await openPage(env.browser, env.server.url, { backend: true, query });
      const styles = await page.evaluate(() => [...document.getElementById('device').children]
        .map((c) => [c.id, getComputedStyle(c).outlineStyle]));
      for (const [id, style] of styles) {
        const expected = outlined && id !== 'skinSrc' ? 'solid' : 'none';
        assert.equal(style, expected, id);
      }
      await page.context().close();
    });
  }
});
