// The page's only seam to the processor. Inside the plug-in the browser view injects
// window.__JUCE__.backend before any script runs; in an ordinary browser there is none, and a
// demo feed plays the processor's part so the page can be looked at and developed on its own.

function backend() {
  return typeof window !== 'undefined' && window.__JUCE__ && window.__JUCE__.backend
    ? window.__JUCE__.backend : null;
}

export function hasBackend() {
  return backend() !== null;
}

export function sendParam(id, value) {
  const b = backend();
  if (b) b.emitEvent('vantor.param', { id, value });
  else demo.params[id] = value;
}

export function sendGesture(id, gesture) {
  const b = backend();
  if (b) b.emitEvent('vantor.param', { id, gesture });
}

export function sendLearn(action) {
  const b = backend();
  if (b) b.emitEvent('vantor.learnCmd', { action });
  else demoLearnAction(action);
}

export function sendDev(key, value) {
  const b = backend();
  if (b) b.emitEvent('vantor.dev', { key, value });
  else demo.dev[key] = value;
}

export function announceReady() {
  const b = backend();
  if (b) b.emitEvent('vantor.ready', {});
}

export function on(name, callback) {
  const b = backend();
  if (b) b.addEventListener('vantor.' + name, callback);
  else demo.listeners[name] = callback;
}

export function startDemoIfNeeded() {
  if (hasBackend() || demo.running) return;
  demo.running = true;
  const query = new URLSearchParams(window.location.search);
  const silent = query.get('silent') === '1';
  const devFlag = query.get('dev') === '1';
  const startedAt = now();
  setTimeout(() => {
    emit('info', { name: 'DRAVE', version: 'demo', dev: devFlag, sampleRate: 48000, blockSize: 512, latency: 0 });
    emit('params', { ...demo.params });
    // Like the processor, the feed sends nothing to a hidden page; its clock runs on meanwhile.
    let timer = null;
    const follow = () => {
      if (document.hidden && timer !== null) {
        clearInterval(timer);
        timer = null;
      } else if (!document.hidden && timer === null) {
        timer = setInterval(() => demoTick((now() - startedAt) / 1000, silent), 33);
      }
    };
    document.addEventListener('visibilitychange', follow);
    follow();
  }, 30);
}

// ---- demo feed -------------------------------------------------------------------------------

const PARAM_DEFAULTS = { inputGain: 0, low: 0, mid: 0, high: 0, character: 100, limitDrive: 5, outputGain: 0 };

const DEMO_TARGET = { inputGain: 2.8, low: -0.7, mid: 0.3, high: -1.1, character: 112, limitDrive: 6.4, outputGain: -0.4 };

// The processor's two morph windows, so the preview moves the controls in the same order and overlap.
const DEMO_STAGES_A = { inputGain: [0, 0.46], low: [0.18, 0.74], mid: [0.20, 0.76], high: [0.22, 0.78], character: [0.42, 1.0] };
const DEMO_STAGES_B = { limitDrive: [0, 0.74], outputGain: [0.45, 1] };

const DEMO_LISTEN = 11;
const DEMO_A = 3.0;
const DEMO_OBSERVE = 1.55;
const DEMO_B = 1.2;
const DEMO_TOTAL = DEMO_A + DEMO_OBSERVE + DEMO_B;

const demo = {
  listeners: {},
  params: { ...PARAM_DEFAULTS, characterOn: true, limiterOn: true, bypass: false },
  dev: { source: 2, match: 0, tpSafe: 0, slowAttack: 0, openTop: 0 },
  running: false,
  learnState: { state: 0, t0: 0, progress: 0, values: null },
};

function now() {
  return performance.now();
}

function emit(name, payload) {
  const listener = demo.listeners[name];
  if (listener) listener(payload);
}

function frac(x) {
  return x - Math.floor(x);
}

function smoothMove(values, start, stages, h) {
  for (const [id, [a, b]] of Object.entries(stages)) {
    const u = Math.min(1, Math.max(0, (h - a) / (b - a)));
    values[id] = start[id] + (DEMO_TARGET[id] - start[id]) * u * u * (3 - 2 * u);
  }
}

// Returns the morph values to send on this tick, or null.
function advanceDemoLearn() {
  const ls = demo.learnState;
  if (ls.state !== 1 && ls.state !== 2) return null;
  const el = (now() - ls.t0) / 1000;
  if (el < DEMO_LISTEN) {
    ls.state = 1;
    ls.progress = el / DEMO_LISTEN;
    return null;
  }
  ls.state = 2;
  if (!ls.values) ls.values = { ...demo.params };
  const T = el - DEMO_LISTEN;
  if (T >= DEMO_TOTAL) {
    ls.state = 3;
    ls.values = null;
    Object.assign(demo.params, DEMO_TARGET);
    emit('params', { ...demo.params });
    return null;
  }
  ls.progress = Math.min(1, T / DEMO_TOTAL);
  const values = {};
  for (const id of Object.keys(PARAM_DEFAULTS)) values[id] = ls.values[id];
  smoothMove(values, ls.values, DEMO_STAGES_A, Math.min(1, T / DEMO_A));
  if (T > DEMO_A + DEMO_OBSERVE) smoothMove(values, ls.values, DEMO_STAGES_B, (T - DEMO_A - DEMO_OBSERVE) / DEMO_B);
  return values;
}

function demoLearnAction(action) {
  const ls = demo.learnState;
  // A pass stopped while mastering leaves the parameters as they were; the processor then
  // re-sends them so the controls leave the morph's values, and the demo does the same.
  const stoppedMastering = ls.state === 2;
  if (action === 'start') {
    ls.state = 1;
    ls.t0 = now();
    ls.values = null;
  } else if (action === 'cancel') {
    ls.state = 0;
    ls.values = null;
  } else if (action === 'revert' || action === 'factory') {
    ls.state = 0;
    ls.values = null;
    Object.assign(demo.params, PARAM_DEFAULTS);
    emit('params', { ...demo.params });
    return;
  } else {
    return;
  }
  if (stoppedMastering) emit('params', { ...demo.params });
}

function demoTick(t, silent) {
  const p = demo.params;
  const beat = 2 * t;
  const kick = Math.max(0, 1 - 2.2 * frac(beat)) ** 2;
  const snare = Math.floor(beat) % 2 === 1 ? Math.max(0, 1 - 3 * frac(beat)) ** 1.5 : 0;
  const hat = 0.6 * Math.max(0, 1 - 4 * frac(2 * beat)) ** 1.2;
  const pad = 0.35 + 0.15 * Math.sin(0.7 * t);

  const gain = 10 ** (p.inputGain / 20);
  const drive = 10 ** (p.limitDrive / 20);
  const outG = 10 ** (p.outputGain / 20);
  const s = silent ? 0 : 1;

  const low = s * gain * (0.05 + 0.55 * kick + 0.1 * pad);
  const mid = s * gain * (0.08 + 0.35 * snare + 0.25 * pad);
  const high = s * gain * (0.02 + 0.25 * hat + 0.08 * snare);

  const inPk = Math.min(1.2, low + 0.8 * mid + 0.6 * high);
  const inRms = 0.45 * inPk;
  const limIn = inPk * drive;
  let limGr = 0;
  let outPk = limIn * outG;
  if (p.limiterOn === true || (typeof p.limiterOn === 'number' && p.limiterOn !== 0)) {
    limGr = Math.max(0, 20 * Math.log10(Math.max(1e-6, limIn / 0.966)));
    outPk = Math.min(0.966, limIn) * outG;
  }

  const values = advanceDemoLearn();
  const ls = demo.learnState;
  const learn = {
    state: ls.state,
    progress: ls.state === 3 ? 1 : ls.state === 0 ? 0 : ls.progress,
    morphing: values !== null,
    canRevert: ls.state === 3,
  };
  if (values) learn.values = values;
  emit('learn', learn);

  const matching = demo.dev.match !== 0;
  emit('meters', {
    inPeak: [inPk, 0.97 * inPk],
    inRms: [inRms, 0.96 * inRms],
    outPeak: [outPk, 0.98 * outPk],
    outRms: [0.5 * outPk, 0.49 * outPk],
    limGr,
    chrGr: 0,
    bandGr: [0, 0, 0],
    bands: [low, 0.7 * mid, high],
    active: s > 0,
    dev: { ...demo.dev, matchA: matching ? -7.1 : 0, matchB: matching ? -7.3 : 0 },
  });
}
