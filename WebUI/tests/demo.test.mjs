// The demo feed that plays the processor's part in an ordinary browser, on the controlled clock.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, useBrowser } from './harness.mjs';

const env = useBrowser();

// The bridge alone on an empty page, its four events recorded with the page clock's time.
async function openBridge(query = '') {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${env.server.url}/blank${query}`);
  await page.evaluate(async () => {
    const bridge = await import('/bridge.js');
    window.__bridge = bridge;
    window.__events = [];
    window.__t0 = performance.now();
    for (const name of ['params', 'meters', 'learn', 'info']) {
      bridge.on(name, (m) => window.__events.push({ name, t: performance.now() - window.__t0, m: JSON.parse(JSON.stringify(m)) }));
    }
    bridge.startDemoIfNeeded();
    bridge.startDemoIfNeeded();
  });
  return page;
}

const events = (page, name) => page.evaluate((n) => window.__events.filter((e) => !n || e.name === n), name);
const call = (page, fn, ...args) => page.evaluate(([f, a]) => window.__bridge[f](...a), [fn, args]);
const clearEvents = (page) => page.evaluate(() => { window.__events.length = 0; });

describe('demo timeline', () => {
  test('"info" then "params" arrive after 30 ms, then "learn" and "meters" every 33 ms, also while idle', async () => {
    const page = await openBridge();
    await page.clock.runFor(29);
    assert.deepEqual(await events(page), []);
    await page.clock.runFor(1);
    const first = await events(page);
    assert.deepEqual(first.map((e) => [e.name, e.t]), [['info', 30], ['params', 30]]);
    assert.deepEqual(first[0].m, { name: 'DRAVE', version: 'demo', dev: false, sampleRate: 48000, blockSize: 512, latency: 0 });
    assert.deepEqual(first[1].m, { inputGain: 0, low: 0, mid: 0, high: 0, character: 100, characterOn: true, limiterOn: true, limitDrive: 5, outputGain: 0, bypass: false });
    await page.clock.runFor(99);
    const later = (await events(page)).slice(2);
    assert.deepEqual(later.map((e) => [e.name, e.t]), [['learn', 63], ['meters', 63], ['learn', 96], ['meters', 96], ['learn', 129], ['meters', 129]]);
    assert.deepEqual(later[0].m, { state: 0, progress: 0, morphing: false, canRevert: false });
    await page.context().close();
  });

  test('its meter values follow the synthetic mix, the drive and the limiter switch', async () => {
    const page = await openBridge();
    await page.clock.runFor(2000);
    for (const { m } of await events(page, 'meters')) {
      const inPk = m.inPeak[0];
      assert.ok(inPk > 0 && inPk <= 1.2);
      assert.ok(Math.abs(m.inPeak[1] - 0.97 * inPk) < 1e-12);
      assert.ok(Math.abs(m.inRms[0] - 0.45 * inPk) < 1e-12);
      const limIn = inPk * 10 ** (5 / 20);
      assert.ok(Math.abs(m.limGr - Math.max(0, 20 * Math.log10(limIn / 0.966))) < 1e-9);
      assert.ok(m.outPeak[0] <= 0.966 + 1e-12);
      assert.equal(m.active, true);
      assert.deepEqual(m.dev, { source: 2, match: 0, tpSafe: 0, slowAttack: 0, openTop: 0, matchA: 0, matchB: 0 });
    }
    await call(page, 'sendParam', 'limiterOn', 0);
    await call(page, 'sendParam', 'limitDrive', 12);
    await clearEvents(page);
    await page.clock.runFor(1000);
    const off = (await events(page, 'meters')).map((e) => e.m);
    assert.ok(off.every((m) => m.limGr === 0));
    assert.ok(off.every((m) => Math.abs(m.outPeak[0] - m.inPeak[0] * 10 ** (12 / 20)) < 1e-9));
    assert.ok(off.some((m) => m.outPeak[0] > 1), 'the output follows the drive unclamped');
    await page.context().close();
  });

  test('with "silent" every meter value is 0 and inactive', async () => {
    const page = await openBridge('?silent=1');
    await page.clock.runFor(500);
    for (const { m } of await events(page, 'meters')) {
      assert.deepEqual([m.inPeak, m.inRms, m.outPeak, m.outRms, m.limGr, m.active], [[0, 0], [0, 0], [0, 0], [0, 0], 0, false]);
    }
    await page.context().close();
  });
});

describe('demo learn pass', () => {
  test('listens 11 s, masters 5.75 s in the processor\'s order, then lands on its targets', async () => {
    const page = await openBridge();
    await page.clock.runFor(500);
    const start = await page.evaluate(() => performance.now() - window.__t0);
    await call(page, 'sendLearn', 'start');
    await clearEvents(page);
    await page.clock.runFor(17500);
    const learn = (await events(page, 'learn')).map((e) => ({ ...e.m, el: (e.t - start) / 1000 }));
    const listening = learn.filter((m) => m.el < 11);
    assert.ok(listening.every((m) => m.state === 1 && !m.morphing && Math.abs(m.progress - m.el / 11) < 1e-9));
    const mastering = learn.filter((m) => m.state === 2);
    assert.ok(mastering.length > 150);
    assert.ok(mastering.every((m) => m.morphing && m.el >= 11 && m.el < 16.75 && !m.canRevert));
    for (const m of mastering) {
      const T = m.el - 11;
      assert.ok(Math.abs(m.progress - T / 5.75) < 1e-9);
      if (T >= 1.38) assert.equal(m.values.inputGain, 2.8, `input at ${T}`);
      else assert.ok(m.values.inputGain < 2.8);
      if (T <= 1.26) assert.equal(m.values.character, 100, `character at ${T}`);
      else assert.ok(m.values.character > 100);
      if (T <= 4.55) assert.equal(m.values.limitDrive, 5);
      if (T >= 4.55 + 0.45 * 1.2 + 0.04) assert.ok(m.values.outputGain < 0);
    }
    const landed = learn.filter((m) => m.state === 3);
    assert.ok(landed.length > 0 && landed[0].el >= 16.75 && landed[0].el < 16.75 + 0.034);
    assert.ok(landed.every((m) => m.progress === 1 && m.canRevert && !m.morphing && !('values' in m)));
    const params = await events(page, 'params');
    assert.equal(params.length, 1);
    assert.deepEqual(params[0].m, { inputGain: 2.8, low: -0.7, mid: 0.3, high: -1.1, character: 112, characterOn: true, limiterOn: true, limitDrive: 6.4, outputGain: -0.4, bypass: false });
    await page.context().close();
  });

  // action, whether the parameters come back, and which values they hold
  const stops = [
    ['cancel', { inputGain: 0, character: 100 }],
    ['start', { inputGain: 0, character: 100 }],
    ['factory', { inputGain: 0, character: 100 }],
  ];
  for (const [action, expected] of stops) {
    test(`"${action}" while mastering sends the unchanged parameters again`, async () => {
      const page = await openBridge();
      await call(page, 'sendParam', 'characterOn', false);
      await call(page, 'sendLearn', 'start');
      await page.clock.runFor(13000);
      await clearEvents(page);
      await call(page, 'sendLearn', action);
      const params = await events(page, 'params');
      assert.equal(params.length, 1);
      assert.equal(params[0].m.inputGain, expected.inputGain);
      assert.equal(params[0].m.character, expected.character);
      assert.equal(params[0].m.characterOn, false, 'the switches keep their values');
      await page.clock.runFor(40);
      const [next] = await events(page, 'learn');
      assert.equal(next.m.state, action === 'start' ? 1 : 0);
      assert.equal('values' in next.m, false);
      await page.context().close();
    });
  }

  test('"revert" restores the seven defaults and an unknown action does nothing', async () => {
    const page = await openBridge();
    await call(page, 'sendParam', 'low', 4);
    await call(page, 'sendParam', 'bypass', true);
    await call(page, 'sendLearn', 'Start');
    await page.clock.runFor(100);
    assert.ok((await events(page, 'learn')).every((e) => e.m.state === 0));
    await clearEvents(page);
    await call(page, 'sendLearn', 'revert');
    const [p] = await events(page, 'params');
    assert.equal(p.m.low, 0);
    assert.equal(p.m.bypass, true);
    await page.context().close();
  });
});

describe('the page on the demo feed', () => {
  test('a learn pass moves the knobs and hands them back when cancelled while mastering', async () => {
    const page = await openPage(env.browser, env.server.url, { clock: true });
    await page.clock.runFor(100);
    await page.click('#learnGroup');
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#learnText').textContent(), 'LISTENING…');
    await page.clock.runFor(10000);
    assert.equal(await page.locator('#learnText').textContent(), 'MASTERING…');
    assert.equal(await page.evaluate(() => window.__vantor.controls.inputGain.value), 2.8);
    await page.click('#learnGroup');
    await page.clock.runFor(100);
    assert.equal(await page.locator('#learnText').textContent(), 'LEARN');
    assert.equal(await page.evaluate(() => window.__vantor.controls.inputGain.value), 0);
    assert.equal(await page.locator('#knobInput .k-value').textContent(), '+0.0 dB');
    await page.context().close();
  });

  test('a pass left to land shows the targets and LEARNED', async () => {
    const page = await openPage(env.browser, env.server.url, { clock: true });
    await page.clock.runFor(100);
    await page.click('#learnGroup');
    await page.clock.runFor(17000);
    assert.equal(await page.locator('#learnText').textContent(), 'LEARNED ✓');
    assert.equal(await page.locator('#knobCharacter .k-value').textContent(), '112%');
    assert.equal(await page.locator('#limitDrive .mini-value').textContent(), '6.4 dB');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
