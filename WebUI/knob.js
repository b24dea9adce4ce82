// The rotary knob and the limit slider. Both show the processor's value, send the user's edits
// with a "begin" and an "end" gesture around each one, and ignore the processor while dragged.

const SVG_NS = 'http://www.w3.org/2000/svg';

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// Writes a text only when it changes: the same text written again still lays out and repaints.
export function writeText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// One drag per captured pointer. Release, cancel and a lost capture all end it, and whichever
// comes first sends the single "end": a host or a focus change can steal the pointer without
// any release ever arriving, and a host left with an open gesture keeps the parameter locked.
function trackDrag(el, { onStart, onMove, onEnd }) {
  let pointerId = null;
  const finish = () => {
    if (pointerId === null) return;
    const id = pointerId;
    pointerId = null;
    try {
      if (el.hasPointerCapture(id)) el.releasePointerCapture(id);
    } catch (_) {
      // A release that fails leaves nothing to undo.
    }
    onEnd();
  };
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || pointerId !== null) return;
    pointerId = e.pointerId;
    try {
      el.setPointerCapture(e.pointerId);
    } catch (_) {
      // Without capture the drag still runs while the pointer stays over the control.
    }
    e.preventDefault();
    onStart(e);
  });
  el.addEventListener('pointermove', (e) => {
    if (pointerId !== null && e.pointerId === pointerId) onMove(e);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    el.addEventListener(type, (e) => {
      if (e.pointerId === pointerId) finish();
    });
  }
  return { isDragging: () => pointerId !== null };
}

// What both controls share: the reset on double-click and the object they return.
function controlApi(el, drag, { def, commit, onGesture, value }) {
  el.addEventListener('dblclick', () => {
    if (drag.isDragging()) return;
    onGesture('begin');
    commit(def, true);
    onGesture('end');
  });
  return {
    get value() { return value(); },
    set(v) {
      if (drag.isDragging() || typeof v !== 'number' || Number.isNaN(v)) return;
      commit(v, false);
    },
    isDragging: () => drag.isDragging(),
  };
}

export function makeKnob(opts) {
  const { el, size, min, max, def, format } = opts;
  const onChange = opts.onChange || (() => {});
  const onGesture = opts.onGesture || (() => {});
  const onRender = opts.onRender || (() => {});
  const capR = opts.capR;
  const dragPixels = opts.dragPixels || 220;
  const detent = opts.detent;
  const detentWidth = opts.detentWidth ?? 1.5;
  const span = max - min;

  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', size);
  svg.setAttribute('height', size);
  svg.setAttribute('viewBox', `0 0 ${size} ${size}`);
  svg.setAttribute('overflow', 'visible');
  const ptr = document.createElementNS(SVG_NS, 'line');
  ptr.setAttribute('class', 'k-ptr');
  ptr.setAttribute('stroke-width', '2.6');
  svg.appendChild(ptr);
  const readout = document.createElement('div');
  readout.className = 'k-value';
  el.append(svg, readout);

  let value = def;
  let startY = 0;
  let startValue = def;

  function render() {
    const a = -135 + (270 * (value - min)) / span;
    const rad = (a * Math.PI) / 180;
    const c = size / 2;
    const sin = Math.sin(rad);
    const cos = Math.cos(rad);
    ptr.setAttribute('x1', c + 0.28 * capR * sin);
    ptr.setAttribute('y1', c - 0.28 * capR * cos);
    ptr.setAttribute('x2', c + 0.9 * capR * sin);
    ptr.setAttribute('y2', c - 0.9 * capR * cos);
    writeText(readout, format(value));
    onRender(value, a);
  }

  function commit(v, user) {
    let next = clamp(v, min, max);
    if (user && detent !== undefined && detent !== null && Math.abs(next - detent) < detentWidth) next = detent;
    if (next === value) return;
    value = next;
    render();
    if (user) onChange(value);
  }

  const drag = trackDrag(el, {
    onStart(e) {
      startY = e.clientY;
      startValue = value;
      el.classList.add('dragging');
      onGesture('begin');
    },
    onMove(e) {
      const k = e.shiftKey ? 8 : 1;
      commit(startValue + ((startY - e.clientY) / (dragPixels * k)) * span, true);
    },
    onEnd() {
      el.classList.remove('dragging');
      onGesture('end');
    },
  });

  el.addEventListener('wheel', (e) => {
    e.preventDefault();
    // A wheel step inside a drag would open a second gesture on the same parameter.
    if (drag.isDragging()) return;
    const step = e.shiftKey ? span / 400 : span / 100;
    onGesture('begin');
    commit(e.deltaY > 0 ? value - step : value + step, true);
    onGesture('end');
  }, { passive: false });

  render();
  return controlApi(el, drag, { def, commit, onGesture, value: () => value });
}

const PAD = 2;
const THUMB_R = 7.5;

export function makeMiniSlider(opts) {
  const { el, min, max, def, format } = opts;
  const onChange = opts.onChange || (() => {});
  const onGesture = opts.onGesture || (() => {});
  const span = max - min;

  const child = (cls, parent) => {
    let node = el.querySelector('.' + cls);
    if (!node) {
      node = document.createElement('div');
      node.className = cls;
      parent.appendChild(node);
    }
    return node;
  };
  const track = child('mini-track', el);
  const fill = child('mini-fill', track);
  const thumb = child('mini-thumb', track);
  const readout = child('mini-value', el);

  // The track's own width, unscaled, at fractional precision: screen positions are mapped back
  // through it, so the value at the pointer does not depend on the window's size.
  const w = parseFloat(getComputedStyle(track).width) || 205.7;
  const lo = PAD + THUMB_R;
  const hi = w - PAD - THUMB_R;

  let value = def;

  function render() {
    const p = (value - min) / span;
    const x = lo + p * (hi - lo);
    thumb.style.left = `${x - THUMB_R}px`;
    fill.style.width = `${Math.max(0, x - PAD)}px`;
    writeText(readout, format(value));
  }

  function commit(v, user) {
    const next = clamp(v, min, max);
    if (next === value) return;
    value = next;
    render();
    if (user) onChange(value);
  }

  function valueAt(e) {
    const rect = track.getBoundingClientRect();
    const px = ((e.clientX - rect.left) / rect.width) * w;
    return min + clamp((px - lo) / (hi - lo), 0, 1) * span;
  }

  const drag = trackDrag(el, {
    onStart(e) {
      el.classList.add('dragging');
      onGesture('begin');
      commit(valueAt(e), true);
    },
    onMove(e) {
      commit(valueAt(e), true);
    },
    onEnd() {
      el.classList.remove('dragging');
      onGesture('end');
    },
  });

  render();
  return controlApi(el, drag, { def, commit, onGesture, value: () => value });
}
