// What the page paints, frame by frame on the controlled clock: the drawing calls on each of its
// canvases are counted, and the page can be hidden and shown as the browser view does it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { emit, openPage, useBrowser } from './harness.mjs';

const env = useBrowser();
const CANVASES = ['meterIn', 'meterOut', 'patchCanvas', 'lightCanvas', 'learnRing'];

// Counts the drawing calls made on each canvas of the document (offscreen ones do not show), the
// changes made to the document, the animation frames and timer callbacks the page asks for; and
// lets a test hide the page.
function instrument() {
  window.__paints = {};
  const DRAWING = ['fillRect', 'strokeRect', 'clearRect', 'fill', 'stroke', 'drawImage', 'putImageData', 'fillText', 'strokeText'];
  for (const name of DRAWING) {
    const original = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (this.canvas.isConnected) window.__paints[this.canvas.id] = (window.__paints[this.canvas.id] || 0) + 1;
      return original.apply(this, args);
    };
  }
  window.__frames = 0;
  const askFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = (fn) => { window.__frames++; return askFrame.call(window, fn); };
  window.__timerRuns = 0;
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name];
    window[name] = (fn, ms, ...args) => original(() => { window.__timerRuns++; fn(...args); }, ms);
  }
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (h) => {
    hidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  window.__mutations = 0;
  window.__textWrites = 0;
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      window.__mutations += records.length;
      window.__textWrites += records.filter((r) => r.type !== 'attributes').length;
    })
      .observe(document.getElementById('device'), { subtree: true, attributes: true, childList: true, characterData: true });
  });
}

async function open(options = {}) {
  const page = await openPage(env.browser, env.server.url, { clock: true, backend: true, setUp: (p) => p.addInitScript(instrument), ...options });
  // The artwork decodes and the lamp rings make their first paint.
  await page.clock.runFor(700);
  return page;
}

// The counts since the last call, and the document changes and timer callbacks with them.
const takeCounts = (page) => page.evaluate(async () => {
  await Promise.resolve(); // mutation records arrive in a microtask
  const counts = { ...window.__paints, mutations: window.__mutations, textWrites: window.__textWrites, frames: window.__frames, timers: window.__timerRuns };
  window.__paints = {};
  window.__mutations = 0;
  window.__textWrites = 0;
  window.__frames = 0;
  window.__timerRuns = 0;
  return counts;
});

const setHidden = (page, hidden) => page.evaluate((h) => window.__setHidden(h), hidden);

function meters(peak, rms = peak, active = true) {
  return { inPeak: [peak, peak], inRms: [rms, rms], outPeak: [peak, peak], outRms: [rms, rms], limGr: 0, chrGr: 0, bandGr: [0, 0, 0], bands: [0, 0, 0], active };
}

// What the processor sends for ms: meters every 32 ms and the learn state every 96 ms.
async function play(page, m, ms, learn = { state: 0, progress: 0 }) {
  for (let t = 0; t < ms; t += 32) {
    await emit(page, 'vantor.meters', m);
    if (t % 96 === 0) await emit(page, 'vantor.learn', learn);
    await page.clock.runFor(32);
  }
}

// A cheap fingerprint of a canvas's pixels.
const pixelsOf = (page, id) => page.evaluate((i) => {
  const c = document.getElementById(i);
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let k = 0; k < data.length; k++) h = (Math.imul(h, 31) + data[k]) | 0;
  return h;
}, id);

// The topmost lit rung of the left input bar, in canvas pixels, or null.
const topLit = (page) => page.evaluate(() => {
  const c = document.getElementById('meterIn');
  const data = c.getContext('2d').getImageData(27, 0, 1, c.height).data;
  for (let y = 19; y < c.height; y++) if (data[4 * y] > 100 && data[4 * y + 3] > 200) return y;
  return null;
});
const ROW_MINUS_6 = 225.1 - 131;

const readout = (page) => page.locator('#meterInValue').textContent();
const lampLit = (page) => page.evaluate(() => {
  const p = document.getElementById('meterIn').getContext('2d').getImageData(27, Math.round(149.8 - 131 - 7), 1, 1).data;
  return p[0] > 200 && p[1] < 120 && p[3] > 200;
});

describe('a page at rest', () => {
  // what the processor keeps sending, and parameters sent once
  const cases = [
    ['silence', meters(0, 0, false), { state: 0, progress: 0 }, {}],
    ['a steady -20 dB level', meters(0.1, 0.07), { state: 0, progress: 0 }, {}],
    ['a steady level that clips', meters(1.0, 0.6), { state: 0, progress: 0 }, {}],
    ['a learned pass with power off', meters(0.3, 0.2), { state: 3, progress: 1, canRevert: true }, { bypass: true, low: 3 }],
  ];
  for (const [name, m, learn, params] of cases) {
    test(`paints nothing, changes nothing and asks for no frame for a second of ${name}`, async () => {
      const page = await open();
      await emit(page, 'vantor.params', params);
      await play(page, m, 3000, learn);
      await takeCounts(page);
      await play(page, m, 1000, learn);
      const counts = await takeCounts(page);
      for (const id of CANVASES) assert.equal(counts[id] || 0, 0, `${id} painted`);
      assert.equal(counts.mutations, 0, 'the document changed');
      assert.equal(counts.frames, 0, 'animation frames asked for');
      await page.context().close();
    });
  }

  // The processor's meters fade for many seconds after the audio stops, every payload a little
  // lower, all of it far below the scale: once the bars are dark, that is rest too.
  test('paints nothing and asks for no frame while the levels fade far below the scale', async () => {
    const page = await open();
    await play(page, meters(0.5, 0.25), 2000);
    let level = 1e-6;
    const fade = async (ms) => {
      for (let t = 0; t < ms; t += 32) {
        level *= 0.97;
        await play(page, meters(level, level / 2), 32);
      }
    };
    await fade(4000);
    assert.equal(await readout(page), '-\u221e');
    await takeCounts(page);
    await fade(1000);
    const counts = await takeCounts(page);
    for (const id of CANVASES) assert.equal(counts[id] || 0, 0, `${id} painted`);
    assert.equal(counts.frames, 0, 'animation frames asked for');
    // and a level that shows wakes it at once
    await play(page, meters(0.5, 0.25), 320);
    assert.ok((await takeCounts(page)).frames > 0);
    assert.ok((await topLit(page)) !== null);
    await page.context().close();
  });

  // A rest asks for no frames, yet what follows it runs as if every frame had run: the hold and
  // the clip lamp count their time from the last frame before the level fell.
  // level at rest, level after, what is read, the reading until then, the time it changes at
  const after = [
    ['the hold line', 0.5, 0.25, readout, '-6.0 dB', 1408],
    ['the clip lamp', 1.0, 0.5, lampLit, true, 912],
  ];
  for (const [what, rest, next, read, reading, changesAt] of after) {
    test(`after a rest ${what} keeps its time as if no frame had been left out`, async () => {
      const page = await open();
      await play(page, meters(rest, rest / 2), 3000);
      await takeCounts(page);
      await play(page, meters(rest, rest / 2), 320);
      assert.equal((await takeCounts(page)).frames, 0, 'the page rests');
      await emit(page, 'vantor.meters', meters(next, next / 2));
      await page.clock.runFor(changesAt - 16);
      assert.deepEqual(await read(page), reading);
      await page.clock.runFor(16);
      assert.notDeepEqual(await read(page), reading);
      await page.context().close();
    });
  }
});

describe('text', () => {
  test('is written only when it changes, also while the morph moves the controls by less than their readouts show', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 2, progress: 0.2, morphing: true, values: { low: 1, character: 110, limitDrive: 6 } });
    await takeCounts(page);
    for (let i = 1; i <= 20; i++) {
      await emit(page, 'vantor.learn', { state: 2, progress: 0.2, morphing: true, values: { low: 1 + i / 1000, character: 110 + i / 100, limitDrive: 6 + i / 1000 } });
      await page.clock.runFor(32);
    }
    assert.equal((await takeCounts(page)).textWrites, 0);
    assert.equal(await page.locator('#knobLow .k-value').textContent(), '+1.0 dB');
    await page.context().close();
  });
});

describe('a moving meter', () => {
  test('paints in exactly the frames in which its picture changes', async () => {
    const page = await open();
    await play(page, meters(0.5, 0.3), 1000);
    await takeCounts(page);
    let before = await pixelsOf(page, 'meterIn');
    let painted = 0;
    // The bars fall at once; 1.4 s on the hold line falls too, frame by frame, then nothing moves.
    for (let frame = 0; frame < 150; frame++) {
      await emit(page, 'vantor.meters', meters(0, 0, false));
      await page.clock.runFor(16);
      const after = await pixelsOf(page, 'meterIn');
      const paints = (await takeCounts(page)).meterIn || 0;
      assert.equal(paints > 0, after !== before, `frame ${frame}: ${paints} drawing calls, picture ${after !== before ? 'changed' : 'the same'}`);
      painted += paints > 0 ? 1 : 0;
      before = after;
    }
    assert.ok(painted >= 10, `only ${painted} frames painted`);
    await page.context().close();
  });

  test('lights its clip lamp, keeps it lit without painting while the level clips, and puts it out 900 ms after', async () => {
    const page = await open();
    await play(page, meters(1.0, 0.6), 1500);
    assert.equal(await lampLit(page), true);
    await takeCounts(page);
    await play(page, meters(1.0, 0.6), 500);
    assert.equal((await takeCounts(page)).meterIn || 0, 0, 'painted while nothing changed');
    await play(page, meters(0.5, 0.3), 832);
    assert.equal(await lampLit(page), true, 'still lit');
    await play(page, meters(0.5, 0.3), 96);
    assert.equal(await lampLit(page), false, 'out');
    await page.context().close();
  });
});

describe('the lamp rings', () => {
  // Power off and on again repaints both canvases whole: what a run of partial repaints left
  // must be what a full paint draws.
  async function sameAsFullPaint(page) {
    const partial = [await pixelsOf(page, 'patchCanvas'), await pixelsOf(page, 'lightCanvas')];
    await page.evaluate(() => { window.__vantor.light.setOff(true); window.__vantor.light.setOff(false); });
    assert.deepEqual([await pixelsOf(page, 'patchCanvas'), await pixelsOf(page, 'lightCanvas')], partial);
  }

  test('the scan arc moves on every frame while listening and the canvas stays as a full paint draws it', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 1, progress: 0.2 });
    let before = await pixelsOf(page, 'lightCanvas');
    for (let frame = 0; frame < 20; frame++) {
      await page.clock.runFor(16);
      const after = await pixelsOf(page, 'lightCanvas');
      assert.notEqual(after, before, `frame ${frame}`);
      before = after;
    }
    await sameAsFullPaint(page);
    await emit(page, 'vantor.learn', { state: 2, progress: 0.5, morphing: true });
    await page.clock.runFor(16);
    await takeCounts(page);
    await page.clock.runFor(500);
    assert.equal((await takeCounts(page)).lightCanvas || 0, 0, 'the light canvas painted while mastering held still');
    await page.context().close();
  });

  test('knobs, halos and the glow repaint in part and leave the canvases as a full paint draws them', async () => {
    const page = await open();
    for (const p of [{ low: 6 }, { mid: -4, character: 30 }, { high: 2.5, low: -1 }, { character: 180 }]) {
      await emit(page, 'vantor.params', p);
      await play(page, meters(0.3, 0.1 + Math.random() * 0.3), 96);
    }
    const box = await page.locator('#knobMid').boundingBox();
    await page.mouse.move(box.x + 50, box.y + 50);
    await page.mouse.down();
    await sameAsFullPaint(page);
    await page.mouse.up();
    await sameAsFullPaint(page);
    await page.context().close();
  });
});

describe('a hidden page', () => {
  test('paints nothing, and shown again shows the current values within a frame', async () => {
    const page = await open();
    await play(page, meters(0, 0, false), 500);
    await setHidden(page, true);
    await takeCounts(page);
    await emit(page, 'vantor.params', { low: 6, character: 40 });
    await play(page, meters(0.5, 0.5), 1000, { state: 1, progress: 0.5 });
    const counts = await takeCounts(page);
    for (const id of CANVASES) assert.equal(counts[id] || 0, 0, `${id} painted while hidden`);

    await setHidden(page, false);
    await page.clock.runFor(16);
    const y = await topLit(page);
    assert.ok(y !== null && Math.abs(y - ROW_MINUS_6) <= 4, `the bar stands at ${y}, the -6 dB row at ${ROW_MINUS_6}`);
    const lit = await page.evaluate(async () => {
      const { GEOMETRY } = await import('/geometry.js');
      const g = document.getElementById('patchCanvas').getContext('2d');
      return GEOMETRY.low.dots.map((d) => g.getImageData(Math.round(d.x - 0.5), Math.round(d.y - 0.5), 1, 1).data[3] === 0);
    });
    assert.deepEqual(lit.map((on, i) => (on ? i : -1)).filter((i) => i >= 0), [7, 8, 9, 10, 11, 12, 13, 14], 'the Low ring');
    assert.equal(await page.evaluate(() => window.__vantor.light.state.scan >= 0), true, 'the scan arc is back');
    await page.context().close();
  });

  test('in the demo runs no timer while hidden and gets its feed back when shown', async () => {
    const page = await open({ backend: false });
    await page.clock.runFor(1000);
    await setHidden(page, true);
    await takeCounts(page);
    await page.clock.runFor(2000);
    assert.equal((await takeCounts(page)).timers, 0, 'a timer ran while hidden');
    await setHidden(page, false);
    await page.clock.runFor(500);
    const counts = await takeCounts(page);
    assert.ok(counts.timers >= 10, `${counts.timers} timer callbacks`);
    assert.ok((counts.meterIn || 0) > 0, 'the meters move again');
    await page.context().close();
  });
});
