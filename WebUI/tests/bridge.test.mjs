// The page against a stand-in for the plug-in's backend: what it announces, sends and shows.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { centreOf, clearLog, emit, openPage, sent, useBrowser } from './harness.mjs';

const env = useBrowser();
const open = (opts = {}) => openPage(env.browser, env.server.url, { backend: true, ...opts });
const text = (page, sel) => page.locator(sel).textContent();

describe('start-up', () => {
  test('registers the four handlers, then announces itself once, and runs no demo', async () => {
    const page = await open();
    await page.waitForTimeout(250);
    const log = await page.evaluate(() => window.__log);
    assert.deepEqual(log, [
      { listen: 'vantor.params' }, { listen: 'vantor.meters' }, { listen: 'vantor.learn' }, { listen: 'vantor.info' },
      { emit: 'vantor.ready', payload: {} },
    ]);
    assert.equal(await text(page, '#learnText'), 'LEARN');
    await page.context().close();
  });
});

describe('processor events', () => {
  test('"params" moves every control, the switches and the power state without sending anything', async () => {
    const page = await open();
    await clearLog(page);
    await emit(page, 'vantor.params', {
      inputGain: -3.25, low: 2, mid: -6, high: 6, character: 150, limitDrive: 7.5, outputGain: 1,
      characterOn: false, limiterOn: true, bypass: true,
    });
    assert.equal(await text(page, '#knobInput .k-value'), '-3.3 dB');
    assert.equal(await text(page, '#knobLow .k-value'), '+2.0 dB');
    assert.equal(await text(page, '#knobMid .k-value'), '-6.0 dB');
    assert.equal(await text(page, '#knobHigh .k-value'), '+6.0 dB');
    assert.equal(await text(page, '#knobCharacter .k-value'), '150%');
    assert.equal(await text(page, '#knobOutput .k-value'), '+1.0 dB');
    assert.equal(await text(page, '#limitDrive .mini-value'), '7.5 dB');
    assert.equal(await page.evaluate(() => document.querySelector('#words span.on').textContent), 'BOLD');
    assert.equal(await page.locator('#toggleCharacter').getAttribute('class'), 'toggle');
    assert.equal(await page.locator('#toggleLimiter').getAttribute('class'), 'toggle right on');
    assert.equal(await text(page, '#powerState'), 'OFF');
    assert.equal(await page.evaluate(() => window.__vantor.light.state.off), true);
    assert.deepEqual(await sent(page), []);
    await page.context().close();
  });

  test('a "params" payload that leaves ids out leaves those controls alone; out-of-range values show clamped', async () => {
    const page = await open();
    await emit(page, 'vantor.params', { low: 9 });
    await emit(page, 'vantor.params', { mid: -1 });
    assert.equal(await text(page, '#knobLow .k-value'), '+6.0 dB');
    assert.equal(await text(page, '#knobMid .k-value'), '-1.0 dB');
    assert.equal(await text(page, '#powerState'), 'ON');
    await page.context().close();
  });

  test('"info" without the diagnostics flag keeps the overlay hidden, and "d" does nothing', async () => {
    const page = await open();
    await emit(page, 'vantor.info', { name: 'DRAVE', version: '1.4.0', dev: false, stateVersion: 5 });
    await page.keyboard.press('d');
    assert.equal(await page.locator('#dev').isHidden(), true);
    await page.context().close();
  });
});

async function dragKnob(page, selector, dy, { steps = 6, shift = false } = {}) {
  const c = await centreOf(page, selector);
  await page.mouse.move(c.x, c.y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - dy, { steps });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

describe('controls send values inside one gesture', () => {
  test('a knob drag sends "begin", each changed value, then "end"', async () => {
    const page = await open();
    await clearLog(page);
    await dragKnob(page, '#knobLow', 110, { steps: 4 });
    const events = await sent(page);
    assert.deepEqual(events[0], { emit: 'vantor.param', payload: { id: 'low', gesture: 'begin' } });
    assert.deepEqual(events.at(-1), { emit: 'vantor.param', payload: { id: 'low', gesture: 'end' } });
    const values = events.slice(1, -1).map((e) => e.payload);
    assert.equal(values.length, 4);
    assert.ok(values.every((p) => p.id === 'low' && typeof p.value === 'number'));
    assert.ok(Math.abs(values.at(-1).value - 6) < 1e-9, `last value ${values.at(-1).value}`);
    await page.context().close();
  });

  test('a drag whose pointer capture is lost sends "end" once, and later moves send nothing', async () => {
    const page = await open();
    const c = await centreOf(page, '#knobMid');
    await page.evaluate(() => {
      const el = document.getElementById('knobMid');
      el.addEventListener('gotpointercapture', (e) => { window.__capturedId = e.pointerId; });
    });
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 20);
    await clearLog(page);
    // What a host does when it takes the pointer away: the capture ends with no release.
    await page.evaluate(() => document.getElementById('knobMid').releasePointerCapture(window.__capturedId));
    await page.mouse.move(c.x, c.y - 60);
    await page.mouse.up();
    assert.deepEqual(await sent(page), [{ emit: 'vantor.param', payload: { id: 'mid', gesture: 'end' } }]);
    assert.equal(await page.locator('#knobMid').getAttribute('class'), 'knob small');
    await page.context().close();
  });

  test('a cancelled pointer ends the slider drag with one "end"', async () => {
    const page = await open();
    const box = await page.locator('#limitDrive .mini-track').boundingBox();
    await page.evaluate(() => {
      document.getElementById('limitDrive').addEventListener('gotpointercapture', (e) => { window.__capturedId = e.pointerId; });
    });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await clearLog(page);
    await page.evaluate(() => {
      const el = document.getElementById('limitDrive');
      el.dispatchEvent(new PointerEvent('pointercancel', { pointerId: window.__capturedId, bubbles: true }));
    });
    await page.mouse.up();
    assert.deepEqual(await sent(page), [{ emit: 'vantor.param', payload: { id: 'limitDrive', gesture: 'end' } }]);
    await page.context().close();
  });

  const switches = [
    { button: '#toggleCharacter', id: 'characterOn', first: 0, second: 1 },
    { button: '#toggleLimiter', id: 'limiterOn', first: 0, second: 1 },
    { button: '#togglePower', id: 'bypass', first: 1, second: 0 },
  ];
  for (const s of switches) {
    test(`clicking ${s.button} twice sends ${s.id} ${s.first} then ${s.second}, each inside a gesture`, async () => {
      const page = await open();
      await clearLog(page);
      await page.click(s.button);
      await page.click(s.button);
      const p = (payload) => ({ emit: 'vantor.param', payload });
      assert.deepEqual(await sent(page), [
        p({ id: s.id, gesture: 'begin' }), p({ id: s.id, value: s.first }), p({ id: s.id, gesture: 'end' }),
        p({ id: s.id, gesture: 'begin' }), p({ id: s.id, value: s.second }), p({ id: s.id, gesture: 'end' }),
      ]);
      await page.context().close();
    });
  }

  test('the power button shows OFF and puts every lamp out while the plug-in is bypassed', async () => {
    const page = await open();
    await page.click('#togglePower');
    assert.equal(await text(page, '#powerState'), 'OFF');
    assert.equal(await page.locator('#togglePower').getAttribute('class'), 'power');
    assert.equal(await page.evaluate(() => window.__vantor.light.state.off), true);
    await page.click('#togglePower');
    assert.equal(await text(page, '#powerState'), 'ON');
    assert.equal(await page.locator('#powerGroup').getAttribute('class'), 'power-group on');
    await page.context().close();
  });
});
