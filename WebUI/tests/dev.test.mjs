// The diagnostics overlay: on the demo feed with ?dev=1, and against the fake backend.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clearLog, emit, openPage, sent, useBrowser } from './harness.mjs';

const env = useBrowser();
const lines = async (page) => (await page.locator('#dev .dev-stats').textContent()).split('\n');
const marks = (page) => page.evaluate(() => [...document.querySelectorAll('#dev .dev-btn.on')]
  .map((b) => `${b.dataset.key}=${b.textContent}`));

describe('on the demo feed', () => {
  test('shows about 30 ms after load with the demo\'s info, and "d" hides and shows it', async () => {
    const page = await openPage(env.browser, env.server.url, { clock: true, query: '?dev=1' });
    assert.equal(await page.locator('#dev').isHidden(), true);
    await page.clock.runFor(31);
    assert.equal(await page.locator('#dev').isVisible(), true);
    assert.equal(await page.locator('#dev .dev-title').textContent(), 'DEV LISTENING (temporary)');
    assert.deepEqual(await lines(page), ['vdemo  sr 48000  block 512  latency 0']);
    await page.keyboard.press('d');
    assert.equal(await page.locator('#dev').isHidden(), true);
    await page.keyboard.press('d');
    assert.equal(await page.locator('#dev').isVisible(), true);
    await page.context().close();
  });

  test('choosing loudness match ON adds the match line from the next meters on', async () => {
    const page = await openPage(env.browser, env.server.url, { clock: true, query: '?dev=1' });
    await page.clock.runFor(100);
    assert.deepEqual(await marks(page), ['source=B', 'match=OFF', 'tpSafe=OFF', 'slowAttack=CURRENT', 'openTop=CURRENT']);
    await page.locator('.dev-btn[data-key=match][data-value="1"]').click();
    assert.equal((await lines(page)).some((l) => l.startsWith('match')), false);
    await page.clock.runFor(40);
    const text = await lines(page);
    assert.equal(text[1], 'match  A -7.1 dB   B -7.3 dB');
    assert.match(text[2], /^in {2}pk -?\d+\.\d\/-?\d+\.\d {2}out pk -?\d+\.\d\/-?\d+\.\d$/);
    assert.match(text[3], /^GR {2}lim \d+\.\d\d {2}chr 0\.00 {2}ACTIVE$/);
    await page.context().close();
  });

  test('without ?dev=1 it stays hidden', async () => {
    const page = await openPage(env.browser, env.server.url, { clock: true });
    await page.clock.runFor(200);
    await page.keyboard.press('d');
    assert.equal(await page.locator('#dev').isHidden(), true);
    await page.context().close();
  });
});

describe('against the backend', () => {
  const meters = { inPeak: [0.5, 0], inRms: [0.2, 0], outPeak: [0.25, 1e-10], outRms: [0.1, 0], limGr: 1.256, chrGr: 0.5, bandGr: [0, 0, 0], bands: [0, 0, 0], active: false };

  test('its lines show the info and the meters, and its buttons send "vantor.dev"', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    await emit(page, 'vantor.info', { name: 'DRAVE', version: '1.4.0', dev: true, stateVersion: 5 });
    assert.deepEqual(await lines(page), ['v1.4.0  sr -  block -  latency -']);
    assert.deepEqual(await marks(page), []);
    await emit(page, 'vantor.meters', meters);
    assert.deepEqual(await lines(page), ['v1.4.0  sr -  block -  latency -', 'in  pk -6.0/-inf  out pk -12.0/-inf', 'GR  lim 1.26  chr 0.50  idle']);
    await clearLog(page);
    await page.locator('.dev-btn[data-key=tpSafe][data-value="1"]').click();
    assert.deepEqual(await sent(page), [{ emit: 'vantor.dev', payload: { key: 'tpSafe', value: 1 } }]);
    assert.ok((await marks(page)).includes('tpSafe=ON'));
    await page.context().close();
  });

  test('a meters event carrying options moves the marks without a click', async () => {
    const page = await openPage(env.browser, env.server.url, { backend: true });
    await emit(page, 'vantor.info', { version: '1.4.0', dev: true });
    await emit(page, 'vantor.meters', { ...meters, dev: { source: 1 } });
    assert.ok((await marks(page)).includes('source=A'));
    await emit(page, 'vantor.info', { version: '1.4.0', dev: false });
    assert.equal(await page.locator('#dev').isHidden(), true);
    await page.context().close();
  });
});
