// Entry module: scales the shell to the window, builds and wires the controls, the learn strip and
// the lamp rings, then announces itself to the processor. Every value shown comes from the
// processor's events; the page only sends edits, gestures and learn commands.
import { sendParam, sendGesture, sendLearn, announceReady, on, startDemoIfNeeded } from './bridge.js';
import { makeKnob, makeMiniSlider, writeText } from './knob.js';
import { makeMeter, dbOf } from './meters.js';
import { makeDevPanel } from './dev.js';
import { GEOMETRY } from './geometry.js';

const CROP = { x: 2, y: 2, w: 1193, h: 737 };
const SHELL = { w: 1200, h: 750 };
const byId = (id) => document.getElementById(id);
const device = document.querySelector('.device');

function pixelRatio() {
  return Math.min(2, window.devicePixelRatio || 1);
}

// ---- scaling -------------------------------------------------------------------------------

function fit() {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const s = Math.min(W / CROP.w, H / CROP.h);
  const tx = (W - CROP.w * s) / 2 - CROP.x * s;
  const ty = (H - CROP.h * s) / 2 - CROP.y * s;
  byId('shell').style.transform = `translate(${tx}px, ${ty}px) scale(${s})`;
}

// ---- lamp rings and halos --------------------------------------------------------------------

const WORDS = { x: 400, y: 594, w: 400, h: 32 };

function makeSprite(d) {
  const c = document.createElement('canvas');
  c.width = c.height = Math.round(32 * d);
  const g = c.getContext('2d');
  const r = 16 * d;
  const grad = g.createRadialGradient(r, r, 0, r, r, r);
  grad.addColorStop(0, 'rgba(255,225,170,1)');
  grad.addColorStop(0.2, 'rgba(255,185,85,0.92)');
  grad.addColorStop(0.45, 'rgba(240,140,40,0.38)');
  grad.addColorStop(1, 'rgba(220,110,20,0)');
  g.fillStyle = grad;
  g.fillRect(0, 0, c.width, c.height);
  return c;
}

// Repaints the artwork's printed word row without its letters, so the page's own lightable words
// stand on plain brushed metal. Returns null while the artwork has not really decoded.
function makeWordsPatch(img) {
  const sx = img.naturalWidth / SHELL.w;
  const sy = img.naturalHeight / SHELL.h;
  if (!sx || !sy) return null;
  const pw = Math.round(WORDS.w * sx);
  const ph = Math.round(WORDS.h * sy);
  const canvas = document.createElement('canvas');
  canvas.width = pw;
  canvas.height = ph;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, WORDS.x * sx, WORDS.y * sy, WORDS.w * sx, WORDS.h * sy, 0, 0, pw, ph);
  let image;
  try {
    image = g.getImageData(0, 0, pw, ph);
  } catch (_) {
    return null; // an artwork from another origin cannot be read back
  }
  const src = image.data;
  let decoded = false;
  for (let i = 0; i < pw * ph; i += 97) {
    if (src[4 * i] + src[4 * i + 1] + src[4 * i + 2] !== 0) { decoded = true; break; }
  }
  if (!decoded) return null;

  const lum = new Float32Array(pw * ph);
  for (let i = 0; i < pw * ph; i++) lum[i] = 0.299 * src[4 * i] + 0.587 * src[4 * i + 1] + 0.114 * src[4 * i + 2];
  const r = Math.round(16 * sx);
  const first = new Uint8ClampedArray(src);
  for (let y = 0; y < ph; y++) {
    for (let x = 0; x < pw; x++) {
      const i = y * pw + x;
      if (lum[i] > 134) continue;
      let n = 0, sr = 0, sg = 0, sb = 0;
      for (let xx = Math.max(0, x - r); xx <= Math.min(pw - 1, x + r); xx++) {
        const j = y * pw + xx;
        if (lum[j] > 138) { n++; sr += src[4 * j]; sg += src[4 * j + 1]; sb += src[4 * j + 2]; }
      }
      if (n > 0) {
        first[4 * i] = Math.round(sr / n);
        first[4 * i + 1] = Math.round(sg / n);
        first[4 * i + 2] = Math.round(sb / n);
      }
    }
  }
  const b = Math.round(5 * sx);
  const out = g.createImageData(pw, ph);
  const dst = out.data;
  for (let y = 0; y < ph; y++) {
    for (let x = 0; x < pw; x++) {
      let n = 0, sr = 0, sg = 0, sb = 0;
      for (let xx = Math.max(0, x - b); xx <= Math.min(pw - 1, x + b); xx++) {
        const j = 4 * (y * pw + xx);
        n++; sr += first[j]; sg += first[j + 1]; sb += first[j + 2];
      }
      const i = 4 * (y * pw + x);
      dst[i] = Math.round(sr / n);
      dst[i + 1] = Math.round(sg / n);
      dst[i + 2] = Math.round(sb / n);
      dst[i + 3] = 255;
    }
  }
  g.putImageData(out, 0, 0);
  return canvas;
}

// Shell-pixel boxes { x0, y0, x1, y1 }.
const box = (x0, y0, x1, y1) => ({ x0, y0, x1, y1 });
const around = (x, y, r) => box(x - r, y - r, x + r, y + r);
const meets = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
const SCAN_SPAN = 1.3;

// Boxes that hold the scan arc from a0 in pieces, so that what it dirties hugs the ring rather
// than the knob inside it.
function scanBoxes(a0) {
  const hero = GEOMETRY.hero;
  const R = hero.ring + 13;
  const pieces = 6;
  const boxes = [];
  for (let i = 0; i < pieces; i++) {
    const from = a0 + (SCAN_SPAN * i) / pieces;
    const to = a0 + (SCAN_SPAN * (i + 1)) / pieces;
    const xs = [Math.cos(from), Math.cos(to)].map((c) => hero.cx + R * c);
    const ys = [Math.sin(from), Math.sin(to)].map((v) => hero.cy + R * v);
    // The chord's box widened by the arc's sagitta, the half line width, the caps and a pixel.
    const m = R * (1 - Math.cos(SCAN_SPAN / pieces / 2)) + 2.5;
    boxes.push(box(Math.min(...xs) - m, Math.min(...ys) - m, Math.max(...xs) + m, Math.max(...ys) + m));
  }
  return boxes;
}

function makeLight(img, patchCanvas, lightCanvas) {
  const d = pixelRatio();
  const sprite = makeSprite(d);
  const state = { glow: 0, off: false, active: {}, angles: {}, scan: -1, mastering: 0 };
  const FULL = box(0, 0, SHELL.w, SHELL.h);
  // What needs painting again, per canvas: boxes, or null for nothing. A change paints at once
  // and only where it shows; a hidden page keeps the boxes until it is shown.
  const dirty = { patch: [FULL], light: [FULL] };
  let ready = false;
  let wordsPatch = null;
  const pctx = patchCanvas.getContext('2d');
  const lctx = lightCanvas.getContext('2d');
  const entries = Object.entries(GEOMETRY).map(([key, g]) => {
    const isHero = g.cap > 60;
    const r1 = g.bezel + (isHero ? 64 : 30);
    const dots = g.dots || [];
    const size = isHero ? 15 : 11;
    const reach = size / 2 + 1;
    return {
      key, g, isHero, r1, size,
      halo: around(g.cx, g.cy, r1 + 1),
      ring: dots.length ? box(Math.min(...dots.map((p) => p.x)) - reach, Math.min(...dots.map((p) => p.y)) - reach,
        Math.max(...dots.map((p) => p.x)) + reach, Math.max(...dots.map((p) => p.y)) + reach) : null,
    };
  });

  function drawHalo(ctx, g, s, r1) {
    const grad = ctx.createRadialGradient(g.cx, g.cy, g.bezel - 2, g.cx, g.cy, r1);
    grad.addColorStop(0, `rgba(255,180,85,${0.85 * s})`);
    grad.addColorStop(0.16, `rgba(245,145,50,${0.55 * s})`);
    grad.addColorStop(0.45, `rgba(225,115,30,${0.22 * s})`);
    grad.addColorStop(1, 'rgba(205,95,20,0)');
    ctx.fillStyle = grad;
    ctx.beginPath();
    ctx.arc(g.cx, g.cy, r1, 0, 2 * Math.PI);
    ctx.arc(g.cx, g.cy, g.bezel - 1, 0, 2 * Math.PI, true);
    ctx.fill();
  }

  function drawScan(ctx) {
    const hero = GEOMETRY.hero;
    const R = hero.ring + 13;
    const a0 = state.scan;
    const a1 = a0 + SCAN_SPAN;
    const grad = ctx.createLinearGradient(
      hero.cx + R * Math.cos(a0), hero.cy + R * Math.sin(a0),
      hero.cx + R * Math.cos(a1), hero.cy + R * Math.sin(a1));
    grad.addColorStop(0, 'rgba(255,185,90,0)');
    grad.addColorStop(0.62, 'rgba(255,196,108,0.42)');
    grad.addColorStop(1, 'rgba(255,228,170,0.82)');
    ctx.strokeStyle = grad;
    ctx.lineWidth = 2.1;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.arc(hero.cx, hero.cy, R, a0, a1);
    ctx.stroke();
  }

  const scanShown = () => state.scan >= 0 && !state.off;
  const scanBox = around(GEOMETRY.hero.cx, GEOMETRY.hero.cy, GEOMETRY.hero.ring + 16);

  // What each canvas shows, in the order of a full paint, each with a box it stays inside.
  function itemsOf(key) {
    const items = [];
    if (key === 'patch') {
      if (wordsPatch) {
        items.push({ box: box(WORDS.x, WORDS.y, WORDS.x + WORDS.w, WORDS.y + WORDS.h),
          draw: (ctx) => ctx.drawImage(wordsPatch, WORDS.x, WORDS.y, WORDS.w, WORDS.h) });
      }
      for (const e of entries) {
        if (!e.ring) continue;
        items.push({ box: e.ring, draw: (ctx) => {
          ctx.fillStyle = 'rgba(40,30,12,0.85)';
          e.g.dots.forEach((dot, i) => {
            if (litDot(e, dot, i)) return;
            ctx.beginPath();
            ctx.arc(dot.x, dot.y, e.isHero ? 1.9 : 1.6, 0, 2 * Math.PI);
            ctx.fill();
          });
        } });
      }
      return items;
    }
    if (scanShown()) items.push({ box: scanBox, draw: drawScan });
    for (const e of entries) {
      const s = strength(e);
      if (s > 0) items.push({ box: e.halo, draw: (ctx) => drawHalo(ctx, e.g, s, e.r1) });
      if (!e.ring) continue;
      items.push({ box: e.ring, draw: (ctx) => {
        e.g.dots.forEach((dot, i) => {
          if (litDot(e, dot, i)) ctx.drawImage(sprite, dot.x - e.size / 2, dot.y - e.size / 2, e.size, e.size);
        });
      } });
    }
    return items;
  }

  // A box widened to whole device pixels and kept on the canvas: [x0, y0, x1, y1].
  const pixelsOf = (b, canvas) => [Math.max(0, Math.floor(b.x0 * d)), Math.max(0, Math.floor(b.y0 * d)),
    Math.min(canvas.width, Math.ceil(b.x1 * d)), Math.min(canvas.height, Math.ceil(b.y1 * d))];

  let scratch = null;

  // Paints the canvas's dirty boxes. A part repaint draws whatever reaches the boxes, whole and
  // unclipped, on a scratch canvas and copies the boxes from there: a clip changes how a path is
  // cut into pixels, and so their last bits, where a copy of what a full paint draws does not.
  function paintLayer(key, canvas, g) {
    const boxes = dirty[key];
    dirty[key] = null;
    if (!boxes) return;
    const items = itemsOf(key);
    if (boxes[0] === FULL) {
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, canvas.width, canvas.height);
      g.setTransform(d, 0, 0, d, 0, 0);
      for (const item of items) item.draw(g);
      return;
    }
    const rects = boxes.map((b) => pixelsOf(b, canvas)).filter(([x0, y0, x1, y1]) => x1 > x0 && y1 > y0);
    const region = rects.map(([x0, y0, x1, y1]) => box(x0 / d, y0 / d, x1 / d, y1 / d));
    const reaching = items.filter((item) => region.some((r) => meets(r, item.box)));
    if (!scratch || scratch.width !== canvas.width || scratch.height !== canvas.height) {
      scratch = document.createElement('canvas');
      scratch.width = canvas.width;
      scratch.height = canvas.height;
    }
    const sg = scratch.getContext('2d');
    sg.setTransform(1, 0, 0, 1, 0, 0);
    for (const [x0, y0, x1, y1] of rects.concat(reaching.map((item) => pixelsOf(item.box, canvas)))) {
      sg.clearRect(x0, y0, x1 - x0, y1 - y0);
    }
    sg.setTransform(d, 0, 0, d, 0, 0);
    for (const item of reaching) item.draw(sg);
    g.setTransform(1, 0, 0, 1, 0, 0);
    for (const [x0, y0, x1, y1] of rects) {
      g.clearRect(x0, y0, x1 - x0, y1 - y0);
      g.drawImage(scratch, x0, y0, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
    }
  }

  function paint() {
    if (!ready || document.hidden) return;
    const bw = Math.round(SHELL.w * d);
    for (const c of [patchCanvas, lightCanvas]) {
      if (c.width !== bw) {
        c.width = bw;
        c.height = Math.round(SHELL.h * d);
        dirty.patch = [FULL];
        dirty.light = [FULL];
      }
    }
    if (!wordsPatch) {
      wordsPatch = makeWordsPatch(img);
      if (wordsPatch) mark('patch', box(WORDS.x, WORDS.y, WORDS.x + WORDS.w, WORDS.y + WORDS.h));
    }
    paintLayer('patch', patchCanvas, pctx);
    paintLayer('light', lightCanvas, lctx);
  }

  function strength(e) {
    if (state.off) return 0;
    return e.isHero ? Math.min(1, 0.12 + 0.8 * state.glow + 0.3 * state.mastering) : state.active[e.key] ? 0.8 : 0;
  }

  function litDot(e, dot, i) {
    if (state.off) return false;
    const alpha = state.angles[e.key] || 0;
    if (e.isHero) return i < 1 + Math.round(((alpha + 135) / 270) * (e.g.dots.length - 1));
    return Math.min(0, alpha) - 4 <= dot.a && dot.a <= Math.max(0, alpha) + 4;
  }

  function mark(key, ...boxes) {
    if (!boxes.length || (dirty[key] && dirty[key][0] === FULL)) return;
    dirty[key] = (dirty[key] || []).concat(boxes);
    // Many boxes cost more to copy one by one than one paint of everything.
    if (boxes.includes(FULL) || dirty[key].length > 24) dirty[key] = [FULL];
  }

  const entry = (key) => entries.find((e) => e.key === key);

  // Each setter stores its value and, when it changed, marks what it shows and paints at once.
  function change(apply, ...marks) {
    if (!apply()) return;
    for (const [key, ...boxes] of marks) mark(key, ...boxes);
    paint();
  }

  function init() {
    ready = true;
    wordsPatch = null;
    dirty.patch = [FULL];
    dirty.light = [FULL];
    paint();
  }

  if (img.complete && img.naturalWidth) setTimeout(init, 0);
  else img.addEventListener('load', () => setTimeout(init, 0), { once: true });
  if (img.decode) img.decode().then(() => setTimeout(init, 0), () => {});
  setTimeout(init, 600);

  const heroHalo = () => ['light', entry('hero').halo];
  const ringOf = (key) => (entry(key) && entry(key).ring) || FULL;

  return {
    state,
    setAngle: (key, a) => {
      const ring = ringOf(key);
      change(() => state.angles[key] !== a && ((state.angles[key] = a), true), ['patch', ring], ['light', ring]);
    },
    setGlow: (v) => change(() => {
      const q = Math.round(v * 40) / 40;
      return state.glow !== q && ((state.glow = q), true);
    }, heroHalo()),
    setOff: (off) => change(() => state.off !== !!off && ((state.off = !!off), true), ['patch', FULL], ['light', FULL]),
    setActive: (key, on) => {
      const e = entry(key);
      change(() => !!state.active[key] !== !!on && ((state.active[key] = !!on), true), ['light', e ? e.halo : FULL]);
    },
    setScan: (a) => {
      if (state.scan === a) return;
      const was = scanShown() ? scanBoxes(state.scan) : [];
      state.scan = a;
      mark('light', ...was, ...(scanShown() ? scanBoxes(state.scan) : []));
      paint();
    },
    setMastering: (v) => change(() => {
      const q = Math.round(v * 20) / 20;
      return state.mastering !== q && ((state.mastering = q), true);
    }, heroHalo()),
    // Paints what changed while the page was hidden.
    resume: paint,
  };
}

// ---- value controls ----------------------------------------------------------------------------

const signedDb = (v) => `${v >= 0 ? '+' : ''}${v.toFixed(1)} dB`;
const percent = (v) => `${Math.floor(v + 0.5)}%`;
const plainDb = (v) => `${v.toFixed(1)} dB`;

// Equal to the processor's parameter set.
const PARAM_DEFS = {
  inputGain: { min: -24, max: 24, def: 0, fmt: signedDb },
  low: { min: -6, max: 6, def: 0, fmt: signedDb },
  mid: { min: -6, max: 6, def: 0, fmt: signedDb },
  high: { min: -6, max: 6, def: 0, fmt: signedDb },
  character: { min: 0, max: 200, def: 100, fmt: percent },
  limitDrive: { min: 0, max: 12, def: 5, fmt: plainDb },
  outputGain: { min: -24, max: 12, def: 0, fmt: signedDb },
};

const KNOBS = [
  { id: 'character', el: 'knobCharacter', size: 300, lamp: 'hero', dragPixels: 300, detent: 100 },
  { id: 'low', el: 'knobLow', size: 100, lamp: 'low' },
  { id: 'mid', el: 'knobMid', size: 100, lamp: 'mid' },
  { id: 'high', el: 'knobHigh', size: 100, lamp: 'high' },
  { id: 'inputGain', el: 'knobInput', size: 100, lamp: 'gainL', haloOnly: true },
  { id: 'outputGain', el: 'knobOutput', size: 100, lamp: 'gainR', haloOnly: true },
];

function renderWords(v) {
  const lit = v < 67 ? 0 : v <= 133 ? 1 : 2;
  for (const span of byId('words').querySelectorAll('span[data-w]')) {
    span.classList.toggle('on', Number(span.dataset.w) === lit);
  }
}

function makeControls(light) {
  const controls = {};
  for (const k of KNOBS) {
    const p = PARAM_DEFS[k.id];
    controls[k.id] = makeKnob({
      el: byId(k.el),
      size: k.size,
      min: p.min,
      max: p.max,
      def: p.def,
      format: p.fmt,
      capR: GEOMETRY[k.lamp].cap,
      dragPixels: k.dragPixels,
      detent: k.detent,
      onChange: (v) => {
        sendParam(k.id, v);
        if (k.id === 'character') renderWords(v);
      },
      onGesture: (g) => sendGesture(k.id, g),
      onRender: k.haloOnly ? undefined : (_v, angle) => light.setAngle(k.lamp, angle),
    });
  }
  const lim = PARAM_DEFS.limitDrive;
  controls.limitDrive = makeMiniSlider({
    el: byId('limitDrive'),
    min: lim.min,
    max: lim.max,
    def: lim.def,
    format: lim.fmt,
    onChange: (v) => sendParam('limitDrive', v),
    onGesture: (g) => sendGesture('limitDrive', g),
  });
  renderWords(100);

  const haloKeys = KNOBS.filter((k) => k.lamp !== 'hero');
  for (const k of haloKeys) {
    byId(k.el).addEventListener('pointerdown', () => light.setActive(k.lamp, true));
    // A drag whose pointer was taken away ends without any release reaching the window.
    byId(k.el).addEventListener('lostpointercapture', () => light.setActive(k.lamp, false));
  }
  const releaseAll = () => { for (const k of haloKeys) light.setActive(k.lamp, false); };
  window.addEventListener('pointerup', releaseAll);
  window.addEventListener('pointercancel', releaseAll);
  return controls;
}

// ---- switches and power ------------------------------------------------------------------------

function sendSwitch(id, value) {
  sendGesture(id, 'begin');
  sendParam(id, value ? 1 : 0);
  sendGesture(id, 'end');
}

function makeSwitches(light) {
  const toggleState = { characterOn: true, limiterOn: true };
  const buttons = { characterOn: byId('toggleCharacter'), limiterOn: byId('toggleLimiter') };
  let powerOn = true;
  const powerButton = byId('togglePower');
  const powerGroup = byId('powerGroup');

  const drawSwitch = (id) => buttons[id].classList.toggle('on', toggleState[id]);
  const drawPower = () => {
    powerButton.classList.toggle('on', powerOn);
    powerGroup.classList.toggle('on', powerOn);
    writeText(byId('powerState'), powerOn ? 'ON' : 'OFF');
    light.setOff(!powerOn);
  };

  for (const id of Object.keys(buttons)) {
    buttons[id].addEventListener('click', () => {
      toggleState[id] = !toggleState[id];
      drawSwitch(id);
      sendSwitch(id, toggleState[id]);
    });
    drawSwitch(id);
  }
  powerButton.addEventListener('click', () => {
    powerOn = !powerOn;
    drawPower();
    sendSwitch('bypass', !powerOn);
  });
  drawPower();

  return {
    setSwitch(id, on) {
      toggleState[id] = !!on;
      drawSwitch(id);
    },
    setBypass(bypass) {
      powerOn = !bypass;
      drawPower();
    },
  };
}

// ---- learn strip -------------------------------------------------------------------------------

const LABELS = ['LEARN', 'LISTENING…', 'MASTERING…', 'LEARNED ✓'];
const CLASSES = [null, 'listening', 'mastering', 'learned'];

function makeLearn(controls, light) {
  const group = byId('learnGroup');
  const button = byId('learnButton');
  const text = byId('learnText');
  const menu = byId('learnMenu');
  const ring = byId('learnRing');
  const d = pixelRatio();
  ring.width = ring.height = Math.round(22 * d);
  const g = ring.getContext('2d');
  const view = { state: 0, progress: 0, morphing: false, canRevert: false, spin: 0 };

  // What the ring shows; the progress only while it shapes the ring.
  let ringShown = null;
  const ringPicture = () => `${view.state} ${view.state === 1 || view.state === 2 ? view.progress : ''}`;

  function drawRing() {
    if (document.hidden) return;
    const picture = ringPicture();
    if (picture === ringShown) return;
    ringShown = picture;
    const { state, progress } = view;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, ring.width, ring.height);
    g.setTransform(d, 0, 0, d, 0, 0);
    const r = state === 2 ? 8.4 - 1.6 * progress : 8.4;
    g.lineWidth = 1.7;
    g.lineCap = 'round';
    g.strokeStyle = state === 0 ? 'rgba(166,141,85,0.55)' : 'rgba(120,95,45,0.55)';
    g.beginPath();
    g.arc(11, 11, r, 0, 2 * Math.PI);
    g.stroke();
    if (state === 0) return;
    const turn = state === 1 ? Math.max(0.04, progress) : 1;
    g.save();
    g.strokeStyle = state === 3 ? '#ffcb5c' : '#fff1c8';
    g.shadowColor = 'rgba(255,190,90,0.9)';
    g.shadowBlur = state === 2 ? 7 : 5;
    g.beginPath();
    g.arc(11, 11, r, -Math.PI / 2, -Math.PI / 2 + turn * 2 * Math.PI);
    g.stroke();
    g.restore();
    if (state === 3) {
      g.strokeStyle = '#ffe9b0';
      g.lineWidth = 1.6;
      g.beginPath();
      g.moveTo(7.6, 11.2);
      g.lineTo(10.1, 13.8);
      g.lineTo(14.7, 7.9);
      g.stroke();
    }
  }

  function render(m) {
    const raw = Math.trunc(Number(m && m.state) || 0);
    view.state = Math.min(3, Math.max(0, raw));
    view.progress = Number(m && m.progress) || 0;
    view.canRevert = !!(m && m.canRevert);
    view.morphing = !!(m && m.morphing);
    writeText(text, LABELS[view.state]);
    CLASSES.forEach((c, i) => { if (c) group.classList.toggle(c, i === view.state); });
    light.setMastering(view.state === 2 ? 0.35 + 0.65 * view.progress : 0);
    if (view.morphing && m.values && typeof m.values === 'object') {
      for (const [id, v] of Object.entries(m.values)) {
        if (!(id in PARAM_DEFS) || !controls[id]) continue;
        controls[id].set(v);
        if (id === 'character') renderWords(v);
      }
    }
    if (view.state !== 1) light.setScan(-1);
    drawRing();
  }

  function tick(now) {
    if (view.state !== 1) return;
    view.spin = ((now / 1000) * 2.2) % (2 * Math.PI);
    light.setScan(view.spin);
  }

  const menuOpen = () => !menu.hidden;
  const closeMenu = () => { menu.hidden = true; };
  function openMenu() {
    const items = menu.querySelectorAll('button[data-action]');
    for (const item of items) {
      if (item.dataset.action === 'start') item.textContent = view.state === 3 ? 'LEARN AGAIN' : 'LEARN';
      if (item.dataset.action === 'revert') item.disabled = !view.canRevert;
    }
    menu.hidden = false;
  }

  button.addEventListener('click', (e) => {
    if (menuOpen()) { closeMenu(); return; }
    if (e.altKey) sendLearn('factory');
    else sendLearn(view.state === 1 || view.state === 2 ? 'cancel' : 'start');
  });
  group.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (menuOpen()) closeMenu();
    else openMenu();
  });
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('button[data-action]');
    if (!item || item.disabled) return;
    closeMenu();
    sendLearn(item.dataset.action);
  });
  // Capturing on the window sees the press before any control does; the press still goes on.
  window.addEventListener('pointerdown', (e) => {
    if (menuOpen() && !menu.contains(e.target) && !group.contains(e.target)) closeMenu();
  }, true);
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });

  render({ state: 0, progress: 0 });
  return { render, tick, resume: drawRing, get scanning() { return view.state === 1; }, get view() { return { ...view }; } };
}

// ---- start-up ------------------------------------------------------------------------------------

fit();
window.addEventListener('resize', fit);

if (new URLSearchParams(window.location.search).get('fit') === '1') device.classList.add('fit');

const light = makeLight(byId('skinSrc'), byId('patchCanvas'), byId('lightCanvas'));
const controls = makeControls(light);
const switches = makeSwitches(light);
const learn = makeLearn(controls, light);

const rowsFrom = (ys) => ys.map((y) => y - 131);
const SCALE_L = [149.8, 185.8, 225.1, 266.5, 306.2, 347.9, 388.1, 428.7, 469.1];
const SCALE_R = [150.6, 187.4, 226.1, 266.9, 307.6, 348.5, 388.6, 429.9, 469.7];
const meterIn = makeMeter(byId('meterIn'), byId('meterInValue'),
  { targetZone: [-9, -3], palette: 'gold', bare: true, rows: rowsFrom(SCALE_L) });
const meterOut = makeMeter(byId('meterOut'), byId('meterOutValue'),
  { palette: 'gold', bare: true, rows: rowsFrom(SCALE_R) });
const devPanel = makeDevPanel(byId('dev'));

const unit = (x, lo, hi) => Math.min(1, Math.max(0, (x - lo) / (hi - lo)));

on('params', (m) => {
  for (const id of Object.keys(PARAM_DEFS)) {
    if (id in m) controls[id].set(m[id]);
  }
  if ('character' in m) renderWords(m.character);
  if ('characterOn' in m) switches.setSwitch('characterOn', m.characterOn);
  if ('limiterOn' in m) switches.setSwitch('limiterOn', m.limiterOn);
  if ('bypass' in m) switches.setBypass(!!m.bypass);
});
on('meters', (m) => {
  const movedIn = meterIn.update(m.inPeak, m.inRms);
  const movedOut = meterOut.update(m.outPeak, m.outRms);
  if (movedIn || movedOut) askFrame();
  const out = m.outRms || [0, 0];
  light.setGlow(m.active === true ? unit(dbOf(((Number(out[0]) || 0) + (Number(out[1]) || 0)) / 2), -40, -6) : 0);
  devPanel.setMeters(m);
});
on('learn', (m) => {
  learn.render(m);
  if (learn.scanning) askFrame();
});
on('info', (m) => devPanel.setInfo(m));

// The animation-frame loop runs while anything it draws can still change: the meters until
// they are at rest, the scan arc while the assistant listens. At rest the page asks for no frame
// until a new target or the scan needs one.
let frameAsked = false;
let lastFrame = null; // the previous frame's time while the loop runs
let frameGap = 1000 / 60; // the time between the last two frames

function askFrame() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(frame);
}

function frame(now) {
  frameAsked = false;
  if (lastFrame !== null) frameGap = now - lastFrame;
  const previous = lastFrame === null ? now - frameGap : lastFrame;
  meterIn.draw(now, previous);
  meterOut.draw(now, previous);
  learn.tick(now);
  if (meterIn.settled && meterOut.settled && !learn.scanning) {
    lastFrame = null;
    return;
  }
  lastFrame = now;
  askFrame();
}
askFrame();

// A hidden page gets no animation frames and paints nothing; shown again, it paints what it
// holds at once, and the meters start from the levels they last received.
document.addEventListener('visibilitychange', () => {
  if (document.hidden) return;
  meterIn.resume();
  meterOut.resume();
  light.resume();
  learn.resume();
  lastFrame = null;
  askFrame();
});

announceReady();
startDemoIfNeeded();

window.__vantor = {
  controls,
  learn,
  light,
  get character() { return controls.character.value; },
};
