// The bar meters read back from their canvases, on the browser's controlled clock.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { emit, openPage, useBrowser } from './harness.mjs';

const env = useBrowser();
const open = () => openPage(env.browser, env.server.url, { backend: true, clock: true });

// Input meter canvas: rows of the printed scale relative to its top, bars at x 19 and 43.
const ROWS_IN = [149.8, 185.8, 225.1, 266.5, 306.2, 347.9, 388.1, 428.7, 469.1].map((y) => y - 131);
const TOP = ROWS_IN[0];

function meters(peak, rms = peak) {
  return { inPeak: peak, inRms: rms, outPeak: peak, outRms: rms, limGr: 0, chrGr: 0, bandGr: [0, 0, 0], bands: [0, 0, 0], active: true };
}

// Feeds the same payload every 33 ms for the given time, as the processor does.
async function feed(page, payload, ms) {
  for (let t = 0; t < ms; t += 33) {
    await emit(page, 'vantor.meters', payload);
    await page.clock.runFor(33);
  }
}

// The topmost lit rung of the left input bar (its y), or null when none is lit.
function topLit(page, x = 27) {
  return page.evaluate(([px, top]) => {
    const c = document.getElementById('meterIn');
    const data = c.getContext('2d').getImageData(px, 0, 1, c.height).data;
    for (let y = Math.ceil(top); y < c.height; y++) {
      if (data[4 * y] > 100 && data[4 * y + 3] > 200) return y;
    }
    return null;
  }, [x, TOP]);
}

function pixel(page, id, x, y) {
  return page.evaluate(([i, px, py]) => [...document.getElementById(i).getContext('2d').getImageData(px, py, 1, 1).data], [id, x, y]);
}

const readout = (page) => page.locator('#meterInValue').textContent();

describe('bars and readouts', () => {
  // steady linear level, printed row it should reach (index into ROWS_IN) or none, readout
  const cases = [
    [0.5, 2, '-6.0 dB'],
    [0.25, 3, '-12.0 dB'],
    [1.0, 0, '0.0 dB'],
    [1.6, 0, '4.1 dB'],
    [0.0005, null, '-66.0 dB'],
  ];
  for (const [level, row, text] of cases) {
    test(`a steady level of ${level} lights the bar ${row === null ? 'not at all' : `to the printed ${[0, -3, -6, -12][row]} dB row`} and reads ${text}`, async () => {
      const page = await open();
      await feed(page, meters([level, level]), 1500);
      const y = await topLit(page);
      if (row === null) assert.equal(y, null);
      else assert.ok(y >= ROWS_IN[row] - 4 && y <= ROWS_IN[row] + 4, `top lit rung at ${y}, row at ${ROWS_IN[row]}`);
      assert.equal(await readout(page), text);
      await page.context().close();
    });
  }

  test('a louder peak over the RMS lights fainter rungs above the RMS bar', async () => {
    const page = await open();
    await feed(page, meters([0.5, 0.5], [0.125, 0.125]), 1500);
    const rmsRung = await page.evaluate(() => [...document.getElementById('meterIn').getContext('2d').getImageData(27, 300, 1, 1).data]);
    const peakRung = await pixel(page, 'meterIn', 27, Math.round(ROWS_IN[2]) + 6);
    assert.ok(rmsRung[3] > 200, 'RMS rung is lit');
    assert.ok(peakRung[3] > 0 && peakRung[0] > 20, 'peak rung is lit');
    assert.ok(peakRung[0] < rmsRung[0], 'peak rungs are fainter');
    await page.context().close();
  });

  test('the readout reads "-∞" at start and again once a stopped signal\'s hold has fallen away', async () => {
    const page = await open();
    assert.equal(await readout(page), '-∞');
    await feed(page, meters([0.5, 0.5]), 600);
    assert.equal(await readout(page), '-6.0 dB');
    await feed(page, meters([0, 0]), 1200);
    assert.equal(await readout(page), '-6.0 dB', 'the hold stays for 1.4 s');
    await feed(page, meters([0, 0]), 1500);
    assert.equal(await readout(page), '-∞');
    assert.equal(await topLit(page), null);
    await page.context().close();
  });
});

describe('clip lamp', () => {
  const lampY = Math.round(TOP - 7);
  const isRed = (p) => p[0] > 200 && p[1] < 120 && p[3] > 200;

  test('is dark when the page opens', async () => {
    const page = await open();
    await page.clock.runFor(200);
    assert.equal(isRed(await pixel(page, 'meterIn', 27, lampY)), false);
    await page.context().close();
  });

  test('lights at a target peak of 0.999 and goes out 900 ms after the last frame that saw it', async () => {
    const page = await open();
    await feed(page, meters([0.999, 0.2], [0.3, 0.1]), 100);
    assert.equal(isRed(await pixel(page, 'meterIn', 27, lampY)), true, 'left lamp lit');
    assert.equal(isRed(await pixel(page, 'meterIn', 51, lampY)), false, 'right lamp dark');
    await feed(page, meters([0.5, 0.2], [0.3, 0.1]), 660);
    assert.equal(isRed(await pixel(page, 'meterIn', 27, lampY)), true, 'still lit');
    await feed(page, meters([0.5, 0.2], [0.3, 0.1]), 400);
    assert.equal(isRed(await pixel(page, 'meterIn', 27, lampY)), false, 'out again');
    await page.context().close();
  });
});
