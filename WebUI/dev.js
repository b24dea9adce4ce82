// Developer's listening overlay: shown only when the info says this is a diagnostics build,
// which no shipped processor does; the demo feed turns it on with ?dev=1.
import { sendDev } from './bridge.js';

const OPTIONS = [
  { key: 'source', label: 'ENGINE', choices: [['RAW', 0], ['A', 1], ['B', 2]] },
  { key: 'match', label: 'LOUDNESS MATCH', choices: [['OFF', 0], ['ON', 1]] },
  { key: 'tpSafe', label: 'TP SAFE', choices: [['OFF', 0], ['ON', 1]] },
  { key: 'slowAttack', label: 'ATTACK', choices: [['CURRENT', 0], ['SLOWER', 1]] },
  { key: 'openTop', label: 'TOP', choices: [['CURRENT', 0], ['OPEN', 1]] },
];

function level(x) {
  return x > 1e-9 ? (20 * Math.log10(x)).toFixed(1) : '-inf';
}

function shown(v) {
  return v === undefined || v === null ? '-' : String(v);
}

export function makeDevPanel(el) {
  let info = null;
  let meters = null;
  let enabled = false;
  let visible = true;
  let built = false;
  let stats = null;
  const state = { source: 2, match: 0, tpSafe: 0, slowAttack: 0, openTop: 0 };

  function refreshMarks() {
    if (!built) return;
    for (const btn of el.querySelectorAll('.dev-btn')) {
      btn.classList.toggle('on', state[btn.dataset.key] === Number(btn.dataset.value));
    }
  }

  function build() {
    const title = document.createElement('div');
    title.className = 'dev-title';
    title.textContent = 'DEV LISTENING (temporary)';
    const rows = document.createElement('div');
    for (const opt of OPTIONS) {
      const row = document.createElement('div');
      row.className = 'dev-row';
      const lab = document.createElement('span');
      lab.className = 'dev-lab';
      lab.textContent = opt.label;
      row.appendChild(lab);
      for (const [text, value] of opt.choices) {
        const btn = document.createElement('button');
        btn.type = 'button';
        btn.className = 'dev-btn';
        btn.textContent = text;
        btn.dataset.key = opt.key;
        btn.dataset.value = String(value);
        btn.addEventListener('click', (e) => {
          e.stopPropagation();
          state[opt.key] = value;
          sendDev(opt.key, value);
          refreshMarks();
        });
        row.appendChild(btn);
      }
      rows.appendChild(row);
    }
    stats = document.createElement('pre');
    stats.className = 'dev-stats';
    el.append(title, rows, stats);
    built = true;
  }

  function render() {
    if (!enabled || !visible) {
      el.hidden = true;
      return;
    }
    el.hidden = false;
    if (!built) build();
    const i = info || {};
    const lines = [`v${shown(i.version)}  sr ${shown(i.sampleRate)}  block ${shown(i.blockSize)}  latency ${shown(i.latency)}`];
    if (meters) {
      const dev = meters.dev;
      if (dev && dev.match) {
        lines.push(`match  A ${(Number(dev.matchA) || 0).toFixed(1)} dB   B ${(Number(dev.matchB) || 0).toFixed(1)} dB`);
      }
      const pair = (a) => `${level(a[0])}/${level(a[1])}`;
      lines.push(`in  pk ${pair(meters.inPeak)}  out pk ${pair(meters.outPeak)}`);
      lines.push(`GR  lim ${Number(meters.limGr).toFixed(2)}  chr ${Number(meters.chrGr).toFixed(2)}  ${meters.active === true ? 'ACTIVE' : 'idle'}`);
    }
    stats.textContent = lines.join('\n');
  }

  window.addEventListener('keydown', (e) => {
    if (e.key !== 'd' || !enabled) return;
    visible = !visible;
    render();
  });

  return {
    setInfo(m) {
      info = m;
      enabled = !!(m && m.dev);
      render();
    },
    setMeters(m) {
      meters = m;
      if (m && m.dev && typeof m.dev === 'object') {
        for (const opt of OPTIONS) if (opt.key in m.dev) state[opt.key] = Number(m.dev[opt.key]);
        refreshMarks();
      }
      if (enabled && visible) render();
    },
  };
}
