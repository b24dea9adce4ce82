// The learn strip against the fake backend: its states, commands, menu and the morph's values.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { centreOf, clearLog, emit, openPage, sent, useBrowser } from './harness.mjs';

const env = useBrowser();
const open = () => openPage(env.browser, env.server.url, { backend: true });
const learnCmds = async (page) => (await sent(page)).filter((e) => e.emit === 'vantor.learnCmd').map((e) => e.payload.action);
const label = (page) => page.locator('#learnText').textContent();
const groupClass = (page) => page.locator('#learnGroup').getAttribute('class');
const valueOf = (page, id) => page.evaluate((i) => window.__vantor.controls[i].value, id);

describe('display', () => {
  // payload, label, class on the strip
  const cases = [
    [{ state: 0, progress: 0 }, 'LEARN', 'learn-group'],
    [{ state: 1, progress: 0.3 }, 'LISTENING…', 'learn-group listening'],
    [{ state: 2, progress: 0.5, morphing: true }, 'MASTERING…', 'learn-group mastering'],
    [{ state: 3, progress: 1, canRevert: true }, 'LEARNED ✓', 'learn-group learned'],
    [{ state: 7 }, 'LEARNED ✓', 'learn-group learned'],
    [{ state: -1 }, 'LEARN', 'learn-group'],
    [{ state: 2.9 }, 'MASTERING…', 'learn-group mastering'],
    [{}, 'LEARN', 'learn-group'],
  ];
  test('each state shows its label and class, clamped and truncated', async () => {
    const page = await open();
    for (const [payload, text, cls] of cases) {
      await emit(page, 'vantor.learn', payload);
      assert.equal(await label(page), text, JSON.stringify(payload));
      assert.equal(await groupClass(page), cls, JSON.stringify(payload));
    }
    await page.context().close();
  });

  test('the mastering level follows the progress and the scan arc runs only while listening', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 2, progress: 0.4 });
    assert.equal(await page.evaluate(() => window.__vantor.light.state.mastering), 0.6, '0.35 + 0.65 * 0.4 in steps of 1/20');
    await emit(page, 'vantor.learn', { state: 2, progress: 1 });
    assert.equal(await page.evaluate(() => window.__vantor.light.state.mastering), 1);
    await emit(page, 'vantor.learn', { state: 1, progress: 0.1 });
    assert.equal(await page.evaluate(() => window.__vantor.light.state.mastering), 0);
    await page.waitForFunction(() => window.__vantor.light.state.scan >= 0);
    await emit(page, 'vantor.learn', { state: 3, progress: 1 });
    assert.equal(await page.evaluate(() => window.__vantor.light.state.scan), -1);
    await page.context().close();
  });

  // Bright pixels of the ring at an angle (0 at the top, clockwise) on its 8.4 radius.
  function ringBright(page, deg) {
    return page.evaluate((a) => {
      const c = document.getElementById('learnRing');
      const r = (a * Math.PI) / 180;
      const x = Math.round(11 + 8.4 * Math.sin(r) - 0.5);
      const y = Math.round(11 - 8.4 * Math.cos(r) - 0.5);
      const p = c.getContext('2d').getImageData(x, y, 1, 1).data;
      return p[1] > 200 && p[3] > 150;
    }, deg);
  }

  test('while listening at progress 0.5 the right half of the ring is bright and the left is not', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 1, progress: 0.5 });
    assert.equal(await ringBright(page, 90), true);
    assert.equal(await ringBright(page, 270), false);
    await emit(page, 'vantor.learn', { state: 0, progress: 0 });
    assert.equal(await ringBright(page, 90), false);
    await page.context().close();
  });
});

describe('commands', () => {
  // state, modifier, command sent by a click
  const clicks = [[0, null, 'start'], [1, null, 'cancel'], [2, null, 'cancel'], [3, null, 'start'],
    [0, 'Alt', 'factory'], [1, 'Alt', 'factory'], [2, 'Alt', 'factory']];
  for (const [state, modifier, cmd] of clicks) {
    test(`a ${modifier ? `${modifier}-` : ''}click in state ${state} sends "${cmd}"`, async () => {
      const page = await open();
      await emit(page, 'vantor.learn', { state, progress: 0.2 });
      await clearLog(page);
      await page.click('#learnGroup', { modifiers: modifier ? [modifier] : [] });
      assert.deepEqual(await learnCmds(page), [cmd]);
      await page.context().close();
    });
  }

  test('the right-click menu offers "LEARN AGAIN" once learned and revert only when possible', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 3, progress: 1, canRevert: true });
    await page.click('#learnGroup', { button: 'right' });
    assert.equal(await page.locator('#learnMenu').isVisible(), true);
    assert.equal(await page.locator('[data-action=start]').textContent(), 'LEARN AGAIN');
    assert.equal(await page.locator('[data-action=revert]').isDisabled(), false);
    // a change while open leaves the menu as it was opened
    await emit(page, 'vantor.learn', { state: 0, progress: 0, canRevert: false });
    assert.equal(await page.locator('[data-action=revert]').isDisabled(), false);
    await page.click('#learnGroup', { button: 'right' });
    assert.equal(await page.locator('#learnMenu').isVisible(), false);
    await page.click('#learnGroup', { button: 'right' });
    assert.equal(await page.locator('[data-action=start]').textContent(), 'LEARN');
    assert.equal(await page.locator('[data-action=revert]').isDisabled(), true);
    await page.context().close();
  });

  test('menu items send their action and close it; a disabled item sends nothing', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 0, progress: 0, canRevert: false });
    await clearLog(page);
    await page.click('#learnGroup', { button: 'right' });
    await page.click('[data-action=revert]', { force: true });
    assert.equal(await page.locator('#learnMenu').isVisible(), true);
    await page.click('[data-action=factory]');
    assert.equal(await page.locator('#learnMenu').isVisible(), false);
    await page.click('#learnGroup', { button: 'right' });
    await page.click('[data-action=start]');
    assert.deepEqual(await learnCmds(page), ['factory', 'start']);
    await page.context().close();
  });

  test('with the menu open a click on the strip only closes it; Escape and a press elsewhere close it too', async () => {
    const page = await open();
    await clearLog(page);
    await page.click('#learnGroup', { button: 'right' });
    await page.click('#learnGroup');
    assert.equal(await page.locator('#learnMenu').isVisible(), false);
    await page.click('#learnGroup', { button: 'right' });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#learnMenu').isVisible(), false);
    await page.click('#learnGroup', { button: 'right' });
    await page.click('#toggleLimiter');
    assert.equal(await page.locator('#learnMenu').isVisible(), false);
    assert.deepEqual(await learnCmds(page), []);
    assert.equal((await sent(page)).filter((e) => e.payload.id === 'limiterOn' && 'value' in e.payload).length, 1,
      'the press that closed the menu still worked the switch');
    await page.context().close();
  });
});

describe('following a morph', () => {
  const values = { inputGain: 2.8, low: -0.7, mid: 0.3, high: -1.1, character: 140, limitDrive: 6.4, outputGain: -0.4 };

  test('while mastering every control shows the morph\'s values except the one under the hand', async () => {
    const page = await open();
    const c = await centreOf(page, '#knobHigh');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 55);
    await emit(page, 'vantor.learn', { state: 2, progress: 0.4, morphing: true, canRevert: false, values });
    for (const [id, v] of Object.entries(values)) {
      const shown = await valueOf(page, id);
      if (id === 'high') assert.equal(shown, 3);
      else assert.equal(shown, v, id);
    }
    assert.equal(await page.evaluate(() => document.querySelector('#words span.on').textContent), 'BOLD');
    await page.mouse.up();
    await page.context().close();
  });

  test('values without "morphing" are not applied', async () => {
    const page = await open();
    await emit(page, 'vantor.learn', { state: 3, progress: 1, morphing: false, values });
    assert.equal(await valueOf(page, 'inputGain'), 0);
    await page.context().close();
  });

  test('a pass stopped while mastering hands the controls back to the parameters sent after it', async () => {
    const page = await open();
    const params = { inputGain: -1, low: 1, mid: 0, high: 0, character: 90, limitDrive: 5, outputGain: 0, characterOn: true, limiterOn: true, bypass: false };
    await emit(page, 'vantor.params', params);
    await emit(page, 'vantor.learn', { state: 2, progress: 0.4, morphing: true, canRevert: false, values });
    assert.equal(await valueOf(page, 'character'), 140);
    await clearLog(page);
    await page.click('#learnGroup');
    assert.deepEqual(await learnCmds(page), ['cancel']);
    await emit(page, 'vantor.learn', { state: 0, progress: 0, morphing: false, canRevert: false });
    await emit(page, 'vantor.params', params);
    for (const id of Object.keys(values)) assert.equal(await valueOf(page, id), params[id], id);
    assert.equal(await page.evaluate(() => document.querySelector('#words span.on').textContent), 'BALANCED');
    await page.context().close();
  });
});
