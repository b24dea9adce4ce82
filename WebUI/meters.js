// Stereo bar meters drawn into the artwork's meter windows. The processor already applies the
// ballistics; the page only eases toward each new value per frame, holds peaks and draws.

const SCALE = [0, -3, -6, -12, -18, -24, -36, -48, -60];

export function dbOf(x) {
  return x > 1e-9 ? 20 * Math.log10(x) : -180;
}

const PITCH = 4;
const RUNG_H = 3;
const BAR_W = 16;
const BAR_GAP = 8;
const HOLD_MS = 1400;
const CLIP_MS = 900;
// Below this level nothing of a bar, its hold line or its readout shows: the scale ends at
// -60 dB, the readout at -70 dB, and a target under 1e-4 already counts as no signal.
const DARK = 1e-5;

function devicePixelRatioCapped() {
  return Math.min(2, window.devicePixelRatio || 1);
}

export function makeMeter(canvas, readout, opts) {
  const rows = opts.rows;
  const zone = opts.targetZone || null;
  const W = canvas.width;
  const H = canvas.height;
  const d = devicePixelRatioCapped();
  canvas.style.width = `${W}px`;
  canvas.style.height = `${H}px`;
  canvas.width = Math.round(W * d);
  canvas.height = Math.round(H * d);
  const ctx = canvas.getContext('2d');

  const top = rows[0];
  const bottom = rows[8];
  const B = bottom - top;
  const f = rows.map((r) => (r - rows[0]) / (rows[8] - rows[0]));
  const x0 = Math.round((W - (2 * BAR_W + BAR_GAP)) / 2);

  // Piecewise linear between the printed rows, so every printed number is met exactly.
  function N(db) {
    const v = Math.min(0, Math.max(-60, db));
    for (let i = 0; i < 8; i++) {
      if (SCALE[i] >= v && v >= SCALE[i + 1]) {
        const t = (SCALE[i] - v) / (SCALE[i] - SCALE[i + 1]);
        return 1 - (f[i] + (f[i + 1] - f[i]) * t);
      }
    }
    return 0;
  }

  const rungs = [];
  for (let y = bottom - RUNG_H; y > top; y -= PITCH) rungs.push(y);

  const level = ctx.createLinearGradient(0, bottom, 0, top);
  level.addColorStop(0, '#7a5418');
  level.addColorStop(N(-36), '#c9922f');
  level.addColorStop(N(-18), '#e8b64a');
  level.addColorStop(N(-12), '#f5c25a');
  level.addColorStop(N(-6), '#ffa94a');
  level.addColorStop(N(-3), '#ff7a40');
  level.addColorStop(1, '#ff3a30');

  const channels = [0, 1].map(() => ({ peak: 0, rms: 0, tPeak: 0, tRms: 0, hold: 0, holdT: 0, clipT: -1e9, clipping: false }));
  let shownText = null;

  let restartOnUpdate = false;

  function restart(ch) {
    ch.peak = ch.tPeak;
    ch.rms = ch.tRms;
    ch.hold = ch.peak;
    ch.holdT = performance.now();
    ch.clipT = -1e9;
    ch.clipping = false;
  }

  // Everything of the bar lies below what can be seen, and stays there while the targets do.
  const isDark = (ch) => ch.peak < DARK && ch.rms < DARK && ch.hold < DARK && ch.tPeak < DARK && ch.tRms < DARK;

  // Stores the targets; true when they differ from the last ones in a way that can show (the
  // meters' levels fade for a long while after the audio stops, all of it far below the scale).
  function update(peak, rms) {
    let moved = false;
    for (let c = 0; c < 2; c++) {
      const ch = channels[c];
      const tPeak = (peak && Number(peak[c])) || 0;
      const tRms = (rms && Number(rms[c])) || 0;
      const changed = tPeak !== ch.tPeak || tRms !== ch.tRms;
      moved = moved || restartOnUpdate || (changed && !(tPeak < DARK && tRms < DARK && isDark(ch)));
      ch.tPeak = tPeak;
      ch.tRms = tRms;
      if (restartOnUpdate) restart(ch);
    }
    restartOnUpdate = false;
    return moved;
  }

  function advance(ch, now) {
    ch.peak += (ch.tPeak - ch.peak) * 0.5;
    ch.rms += (ch.tRms - ch.rms) * 0.35;
    if (ch.peak >= ch.hold - 1e-6) {
      ch.hold = ch.peak;
      ch.holdT = now;
    } else if (now - ch.holdT > HOLD_MS) {
      ch.hold = Math.max(ch.peak, ch.hold * (ch.tPeak < 1e-4 ? 0.8 : 0.985));
    }
    if (ch.tPeak >= 0.999) ch.clipT = now;
  }

  const quantise = (h) => Math.floor(h / PITCH) * PITCH;

  // Fills the rungs with index from..to-1 (counted from the bottom) in the current fill style.
  function paintRungs(g, x, from, to) {
    g.beginPath();
    for (let k = from; k < to && k < rungs.length; k++) g.rect(x + 2, rungs[k], 12, RUNG_H);
    g.fill();
  }

  // The parts of a bar that never change: recessed channel, body and unlit rungs.
  function paintStill(g, x) {
    g.fillStyle = 'rgba(0,0,0,0.7)';
    g.fillRect(x - 1, top - 1, BAR_W + 2, B + 2);
    const body = g.createLinearGradient(x, 0, x + BAR_W, 0);
    body.addColorStop(0, 'rgba(0,0,0,0.9)');
    body.addColorStop(0.25, 'rgba(14,18,24,0.9)');
    body.addColorStop(1, 'rgba(4,5,8,0.9)');
    g.fillStyle = body;
    g.fillRect(x, top, BAR_W, B);
    g.fillStyle = 'rgba(255,255,255,0.035)';
    paintRungs(g, x, 0, rungs.length);
  }

  function paintZone(g) {
    const yTop = bottom - N(zone[1]) * B;
    const yBot = bottom - N(zone[0]) * B;
    g.fillStyle = 'rgba(255,203,92,0.10)';
    g.fillRect(x0 - 3, yTop, 46, yBot - yTop);
    g.fillStyle = 'rgba(255,203,92,0.35)';
    g.fillRect(x0 - 3, yTop, 46, 1);
    g.fillRect(x0 - 3, yBot, 46, 1);
  }

  // Drawn once at the backing store's size: copied back at 1:1 onto a cleared canvas, they give
  // the very pixels their fills give there.
  function still(paint) {
    const c = document.createElement('canvas');
    c.width = canvas.width;
    c.height = canvas.height;
    const g = c.getContext('2d');
    g.setTransform(d, 0, 0, d, 0, 0);
    paint(g);
    return c;
  }
  const xs = [x0, x0 + BAR_W + BAR_GAP];
  const firstBar = still((g) => { if (zone) paintZone(g); paintStill(g, xs[0]); });
  const bothBars = still((g) => { if (zone) paintZone(g); paintStill(g, xs[0]); paintStill(g, xs[1]); });

  // What one bar shows: whole rungs, the hold line's exact height and the clip lamp.
  function pictureOf(ch, now) {
    const hh = N(dbOf(ch.hold)) * B;
    return {
      hr: quantise(N(dbOf(ch.rms)) * B),
      hp: quantise(N(dbOf(ch.peak)) * B),
      hh: hh > 0 ? hh : 0,
      clip: now - ch.clipT < CLIP_MS,
    };
  }

  const samePicture = (a, b) => a.hr === b.hr && a.hp === b.hp && a.hh === b.hh && a.clip === b.clip;

  function paintLit(x, { hr, hp, hh, clip }) {
    ctx.fillStyle = level;
    if (hr > 0) {
      ctx.save();
      ctx.globalAlpha = 0.95;
      ctx.shadowColor = 'rgba(255,190,90,0.9)';
      ctx.shadowBlur = 7;
      paintRungs(ctx, x, 0, hr / PITCH);
      ctx.restore();
    }
    if (hp > hr) {
      ctx.save();
      ctx.globalAlpha = 0.3;
      paintRungs(ctx, x, hr / PITCH, hp / PITCH);
      ctx.restore();
    }
    if (hr > 0) {
      ctx.fillStyle = 'rgba(255,203,92,0.10)';
      ctx.fillRect(x, bottom - hr, 2, hr);
      ctx.fillRect(x + 14, bottom - hr, 2, hr);
    }
    if (hh > 0) {
      ctx.fillStyle = '#eef6ff';
      ctx.fillRect(x + 2, bottom - hh - 1, 12, 1.5);
    }
    if (clip) {
      const limit = bottom - N(-1.5) * B;
      ctx.save();
      ctx.globalAlpha = 0.35;
      ctx.fillStyle = '#ff5a40';
      ctx.shadowColor = '#ff3a30';
      ctx.shadowBlur = 8;
      ctx.beginPath();
      for (const y of rungs) if (y < limit) ctx.rect(x + 2, y, 12, RUNG_H);
      ctx.fill();
      ctx.restore();
    }
    ctx.save();
    ctx.beginPath();
    ctx.arc(x + 8, top - 7, 2.6, 0, 2 * Math.PI);
    if (clip) {
      ctx.fillStyle = '#ff3b3b';
      ctx.shadowColor = '#ff3b3b';
      ctx.shadowBlur = 8;
    } else {
      ctx.fillStyle = 'rgba(255,255,255,0.08)';
    }
    ctx.fill();
    ctx.restore();
  }

  function copy(c) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(c, 0, 0);
    ctx.setTransform(d, 0, 0, d, 0, 0);
  }

  function paint(pictures) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    // The first bar's glows reach into the second bar's channel, which is filled over them: then
    // that channel is filled again as ever, since a copy of it would blend over them otherwise.
    // Without those glows the first bar's lit parts and the second bar's channel share no pixel.
    if (pictures[0].hr > 0 || pictures[0].clip) {
      copy(firstBar);
      paintLit(xs[0], pictures[0]);
      paintStill(ctx, xs[1]);
    } else {
      copy(bothBars);
      paintLit(xs[0], pictures[0]);
    }
    paintLit(xs[1], pictures[1]);
  }

  let shown = null; // the pictures on the canvas, or null when it has never been painted

  // At rest every frame's advance leaves the levels as they are and only moves the hold's time
  // to the frame's. Until the targets move nothing can change, so the page asks for no frames;
  // the first frame after that takes the hold's time from the frame before it, as if none had
  // been left out. A steady clip keeps its lamp lit the same way, each frame moving the clip's
  // time. A bar whose every level lies below what can be seen rests the same way, however its
  // targets move down there.
  let settled = false;

  function isSettled(ch, was, now) {
    const still = (ch.peak === was.peak && ch.rms === was.rms && ch.hold === was.hold && ch.hold === ch.peak)
      || isDark(ch);
    return still && (ch.tPeak >= 0.999 || now - ch.clipT >= CLIP_MS);
  }

  // previous: the time of the frame before this one, had frames run all along.
  function draw(now, previous = now) {
    const was = channels.map((ch) => ({ peak: ch.peak, rms: ch.rms, hold: ch.hold }));
    for (const ch of channels) {
      if (settled && ch.hold === ch.peak) ch.holdT = previous;
      if (settled && ch.clipping) ch.clipT = previous;
      advance(ch, now);
      ch.clipping = ch.tPeak >= 0.999;
    }
    settled = channels.every((ch, c) => isSettled(ch, was[c], now));
    const db = dbOf(Math.max(channels[0].hold, channels[1].hold));
    const text = db <= -70 ? '-∞' : `${db.toFixed(1)} dB`;
    // A hidden page paints nothing; it shows what it holds the moment it is shown again.
    if (document.hidden) return;
    const pictures = channels.map((ch) => pictureOf(ch, now));
    if (!shown || !samePicture(pictures[0], shown[0]) || !samePicture(pictures[1], shown[1])) {
      paint(pictures);
      shown = pictures;
    }
    if (text !== shownText) {
      readout.textContent = text;
      shownText = text;
    }
  }

  // Back from hidden: what was eased and held while nobody watched is stale, so the bars start
  // again from the levels last received, and the first values received after this are shown as
  // they are (a host that stopped sending while hidden resumes with current levels).
  function resume() {
    for (const ch of channels) restart(ch);
    restartOnUpdate = true;
    settled = false;
  }

  return { update, draw, resume, get settled() { return settled; } };
}
