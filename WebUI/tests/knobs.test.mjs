// Knob and slider behaviour in window pixels against values, with the fake backend recording.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { centreOf, clearLog, emit, openPage, sent, useBrowser } from './harness.mjs';

const env = useBrowser();
const open = () => openPage(env.browser, env.server.url, { backend: true });
const valueOf = (page, id) => page.evaluate((i) => window.__vantor.controls[i].value, id);
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} != ${b}`);
const values = (events) => events.filter((e) => 'value' in e.payload).map((e) => e.payload.value);
const gestures = (events) => events.map((e) => ('gesture' in e.payload ? e.payload.gesture : 'value'));

describe('knob drags', () => {
  // start value, pointer path (pixels above the press point), Shift, value after each point
  const cases = [
    { id: 'low', el: '#knobLow', start: -6, path: [220], values: [6] },
    { id: 'low', el: '#knobLow', start: -6, path: [300, 230, 219, 110], values: [6, 6, 6 - 12 / 220, 0] },
    { id: 'low', el: '#knobLow', start: 0, path: [-55], values: [-3] },
    { id: 'low', el: '#knobLow', start: 0, path: [220], shift: true, values: [1.5] },
    { id: 'inputGain', el: '#knobInput', start: 0, path: [110], values: [24] },
    { id: 'outputGain', el: '#knobOutput', start: 0, path: [-110], values: [-18] },
    { id: 'character', el: '#knobCharacter', start: 0, path: [150], values: [100] },
    { id: 'character', el: '#knobCharacter', start: 0, path: [147, 152, 153], values: [98, 100, 102] },
  ];
  for (const c of cases) {
    test(`${c.id} from ${c.start} along ${c.path.join(', ')} px${c.shift ? ' with Shift' : ''} reads ${c.values.map((v) => v.toFixed(3)).join(', ')}`, async () => {
      const page = await open();
      await emit(page, 'vantor.params', { [c.id]: c.start });
      const p = await centreOf(page, c.el);
      await page.mouse.move(p.x, p.y);
      if (c.shift) await page.keyboard.down('Shift');
      await page.mouse.down();
      for (let i = 0; i < c.path.length; i++) {
        await page.mouse.move(p.x, p.y - c.path[i]);
        near(await valueOf(page, c.id), c.values[i], `after ${c.path[i]} px`);
      }
      await page.mouse.up();
      await page.context().close();
    });
  }

  test('while a knob is dragged the processor moves every other control but that one', async () => {
    const page = await open();
    const p = await centreOf(page, '#knobMid');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y - 55);
    await emit(page, 'vantor.params', { mid: -5, low: 4, character: 20 });
    near(await valueOf(page, 'mid'), 3, 'mid stays under the hand');
    near(await valueOf(page, 'low'), 4, 'low follows');
    await page.mouse.up();
    await emit(page, 'vantor.params', { mid: -5 });
    near(await valueOf(page, 'mid'), -5, 'mid follows once released');
    await page.context().close();
  });

  test('the lit word follows the processor\'s character even while the Character knob is dragged', async () => {
    const page = await open();
    const p = await centreOf(page, '#knobCharacter');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y - 10);
    await emit(page, 'vantor.params', { character: 180 });
    assert.equal(await page.evaluate(() => document.querySelector('#words span.on').textContent), 'BOLD');
    assert.ok(await valueOf(page, 'character') < 120);
    await page.mouse.up();
    await page.context().close();
  });
});

describe('wheel and double-click', () => {
  // control, start, wheel delta, Shift, expected value, whether a value is sent
  const wheel = [
    ['low', '#knobLow', 0, -100, false, 0.12, true],
    ['low', '#knobLow', 0, 100, false, -0.12, true],
    ['low', '#knobLow', 0, -100, true, 0.03, true],
    ['low', '#knobLow', 6, -100, false, 6, false],
    ['character', '#knobCharacter', 100, -100, true, 100, false],
    ['character', '#knobCharacter', 100, -100, false, 102, true],
    ['character', '#knobCharacter', 99, -100, true, 100, true],
  ];
  for (const [id, el, start, dy, shift, expected, sends] of wheel) {
    test(`a wheel step of ${dy}${shift ? ' with Shift' : ''} on ${id} at ${start} gives ${expected}`, async () => {
      const page = await open();
      await emit(page, 'vantor.params', { [id]: start });
      await clearLog(page);
      const p = await centreOf(page, el);
      await page.mouse.move(p.x, p.y);
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.wheel(0, dy);
      if (shift) await page.keyboard.up('Shift');
      await page.waitForFunction(() => window.__log.length >= 2);
      near(await valueOf(page, id), expected, 'value');
      const events = await sent(page);
      assert.deepEqual(gestures(events), sends ? ['begin', 'value', 'end'] : ['begin', 'end']);
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      await page.context().close();
    });
  }

  test('a wheel step during a drag of the same knob opens no second gesture', async () => {
    const page = await open();
    const p = await centreOf(page, '#knobLow');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y - 22);
    await page.mouse.wheel(0, -100);
    await page.mouse.move(p.x, p.y - 44);
    await page.mouse.up();
    const events = await sent(page);
    assert.deepEqual(gestures(events).filter((g) => g !== 'value'), ['begin', 'end']);
    near(await valueOf(page, 'low'), 2.4, 'the drag alone sets the value');
    await page.context().close();
  });

  const resets = [
    ['low', '#knobLow', 3, 0],
    ['character', '#knobCharacter', 150, 100],
    ['outputGain', '#knobOutput', -7, 0],
    ['low', '#knobLow', 0, null],
  ];
  for (const [id, el, start, def] of resets) {
    test(`double-clicking ${id} at ${start} ${def === null ? 'sends no value' : `resets it to ${def}`}`, async () => {
      const page = await open();
      await emit(page, 'vantor.params', { [id]: start });
      await clearLog(page);
      await page.dblclick(el);
      const events = await sent(page);
      const tail = def === null ? ['begin', 'end'] : ['begin', 'value', 'end'];
      assert.deepEqual(gestures(events), ['begin', 'end', 'begin', 'end', ...tail]);
      if (def !== null) assert.deepEqual(values(events), [def]);
      await page.context().close();
    });
  }

  test('double-clicking the limit slider resets it to 5', async () => {
    const page = await open();
    await emit(page, 'vantor.params', { limitDrive: 11 });
    await page.dblclick('#limitDrive .mini-value');
    near(await valueOf(page, 'limitDrive'), 5, 'limitDrive');
    assert.equal(await page.locator('#limitDrive .mini-value').textContent(), '5.0 dB');
    await page.context().close();
  });
});

describe('the limit slider', () => {
  // track pixel pressed (in the track's own 205.7 px), expected value
  const presses = [[1, 0], [9.4, 0], [102.85, 6], [196.3, 12], [205, 12]];
  for (const [px, expected] of presses) {
    test(`a press at track pixel ${px} gives ${expected}`, async () => {
      const page = await open();
      await clearLog(page);
      const box = await page.locator('#limitDrive .mini-track').boundingBox();
      await page.mouse.move(box.x + (px / 205.7) * box.width, box.y + box.height / 2);
      await page.mouse.down();
      near(await valueOf(page, 'limitDrive'), expected, 'value');
      await page.mouse.up();
      const events = await sent(page);
      assert.deepEqual(gestures(events), expected === 5 ? ['begin', 'end'] : ['begin', 'value', 'end']);
      await page.context().close();
    });
  }

  test('the thumb is centred under the pointer and the fill ends under its centre', async () => {
    const page = await open();
    const box = await page.locator('#limitDrive .mini-track').boundingBox();
    const x = box.x + 60;
    await page.mouse.move(x, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    const thumb = await page.locator('#limitDrive .mini-thumb').boundingBox();
    const fill = await page.locator('#limitDrive .mini-fill').boundingBox();
    assert.ok(Math.abs(thumb.x + thumb.width / 2 - x) < 0.05, `thumb centre ${thumb.x + thumb.width / 2} vs ${x}`);
    assert.ok(Math.abs(fill.x + fill.width - x) < 0.05, 'fill end');
    await page.context().close();
  });

  test('the same press gives the same value in a window twice the size', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true, viewport: { width: 2386, height: 1474 } });
    const box = await page.locator('#limitDrive .mini-track').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    near(await valueOf(page, 'limitDrive'), 6, 'value');
    await page.context().close();
  });
});

describe('readouts and the character words', () => {
  const readouts = [
    ['low', 0, '#knobLow', '+0.0 dB'],
    ['low', -0.04, '#knobLow', '-0.0 dB'],
    ['mid', -3.5, '#knobMid', '-3.5 dB'],
    ['inputGain', 12.25, '#knobInput', '+12.3 dB'],
    ['character', 99.5, '#knobCharacter', '100%'],
    ['character', 99, '#knobCharacter', '99%'],
    ['limitDrive', 5, '#limitDrive', '5.0 dB'],
  ];
  test('values from the processor show in each control\'s format, without the detent', async () => {
    const page = await open();
    for (const [id, v, el, expected] of readouts) {
      await emit(page, 'vantor.params', { [id]: v });
      const sel = id === 'limitDrive' ? `${el} .mini-value` : `${el} .k-value`;
      assert.equal(await page.locator(sel).textContent(), expected, `${id} ${v}`);
    }
    await page.context().close();
  });

  const words = [[0, 'CLEAN'], [66.9, 'CLEAN'], [67, 'BALANCED'], [133, 'BALANCED'], [133.01, 'BOLD'], [200, 'BOLD']];
  test('the words light CLEAN below 67, BALANCED up to 133 and BOLD above', async () => {
    const page = await open();
    assert.equal(await page.evaluate(() => document.querySelector('#words span.on').textContent), 'BALANCED');
    for (const [v, expected] of words) {
      await emit(page, 'vantor.params', { character: v });
      const lit = await page.evaluate(() => [...document.querySelectorAll('#words span.on')].map((s) => s.textContent));
      assert.deepEqual(lit, [expected], `character ${v}`);
    }
    await page.context().close();
  });
});
