'use strict';
// The scripted signature of the end-to-end page in pad coordinates: three
// strokes, each ended by a pen-up sample, then a tap on the dialog's OK
// button; and what the page must read of it.
const { buttons } = require('./picture');

// count samples with pressure over the strokes; max: the pad's coordinate
// range; lcd: its display (the signature keeps above the buttons).
function signature(count, max, lcd) {
  const samples = [];
  const strokes = 3;
  const perStroke = Math.ceil(count / strokes);
  const top = Math.floor(max[1] * 0.1);
  const height = Math.floor(max[1] * (lcd[1] - 60) / lcd[1]) - top;
  for (let k = 0; k < strokes; k++) {
    for (let i = 0; i < perStroke; i++) {
      const t = (k * perStroke + i) / (strokes * perStroke);
      samples.push({
        x: Math.floor(max[0] * (0.05 + 0.9 * t)),
        y: top + Math.floor(height * (0.5 + 0.45 * Math.sin(t * 40 + k))),
        p: 100 + ((k * perStroke + i) * 37) % 900,
      });
    }
    const last = samples[samples.length - 1];
    samples.push({ x: last.x, y: last.y, p: 0 });
  }
  // The tap: the pen goes down and up inside the OK button.
  const ok = buttons(lcd).ok;
  const x = Math.floor(max[0] * (ok.left + ok.right) / 2 / lcd[0]);
  const y = Math.floor(max[1] * (ok.top + ok.bottom) / 2 / lcd[1]);
  samples.push({ x, y, p: 500 }, { x, y, p: 520 }, { x, y, p: 0 });
  return samples;
}

// padsim's stroke file: "x y pressure status", the tip switch (1) with
// pressure.
function padsimText(samples) {
  return samples.map((s) => `${s.x} ${s.y} ${s.p} ${s.p > 0 ? 1 : 0}\n`).join('');
}

// What the page reads: every sample, each pen-down led by a copy without
// pressure, up to the tap on OK, of which the listener takes all but that
// copy. Each carries the number (from 1) of the stroke's sample it shows, 0
// for the copies.
function expectedOnPage(samples) {
  const out = [];
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i];
    if (s.p > 0 && (i === 0 || samples[i - 1].p === 0)) out.push({ x: s.x, y: s.y, p: 0, from: 0 });
    if (i >= samples.length - 3) break;
    out.push(Object.assign({ from: i + 1 }, s));
  }
  return out;
}

// How far the page's performance.now() may be from the time it reads, in
// ms: Chromium coarsens it to 0.1 ms.
const PAGE_READING_MS = 0.1;

// The page's clock from its readings before and after the capture
// (monotonicOffset), each an offset known within its bound. The page's
// clock and the monotonic clock run alike, so the offset lies where both
// readings' ranges overlap: its middle is the offset, and half its width,
// with the coarsening of the page's reading of a chunk, the bound of a
// delay. Readings whose ranges do not overlap mean that the page's clock
// moved against the machine's during the capture, and no delay taken
// across it can be trusted.
function pageClock([first, last]) {
  const low = Math.max(first.offset - first.bound, last.offset - last.bound);
  const high = Math.min(first.offset + first.bound, last.offset + last.bound);
  if (low > high) {
    throw new Error(`the page's clock moved ${(last.offset - first.offset).toFixed(3)} ms against the monotonic ` +
      `clock during the capture (readings within ${(first.bound + last.bound).toFixed(3)} ms): its delays cannot ` +
      'be measured');
  }
  return { offset: (low + high) / 2, bound: (high - low) / 2 + PAGE_READING_MS };
}

// For each sample on the page that padsim stamped: its number, padsim's
// wire-log time "<seconds> pen sent <n>" and the page's reading of its
// chunk (arrivals, the page's clock, plus offset), both in ms of the
// monotonic clock.
function stamps(wireLog, expected, arrivals, offset) {
  const sent = new Map();
  for (const line of wireLog.split('\n')) {
    const m = /^(\d+\.\d+) pen sent (\d+)$/.exec(line);
    if (m) sent.set(Number(m[2]), Number(m[1]) * 1000);
  }
  const out = [];
  expected.forEach((e, i) => {
    if (e.from > 0 && sent.has(e.from)) out.push({ sample: e.from, sent: sent.get(e.from), read: arrivals[i] + offset });
  });
  return out;
}

// The delays of stamped samples from padsim's sending to the page's
// reading, in ms, sorted; each is known only within the bound of the page's
// clock (shown). A sample read earlier than it was sent, by more than that
// bound, shows a delay that was not measured: an error, never a figure.
function delays(stamped, bound) {
  const early = stamped.find((s) => s.read - s.sent < -bound);
  if (early) {
    throw new Error(`sample ${early.sample} was read ${(early.sent - early.read).toFixed(3)} ms before padsim sent ` +
      `it (the clocks agree within ${bound.toFixed(3)} ms): a delay that cannot have been measured`);
  }
  return stamped.map((s) => s.read - s.sent).sort((a, b) => a - b);
}

// A delay as the run reports it: one within the bound of the page's clock
// was not measured, only bounded, and shows as "≤" the bound; only a longer
// one is a figure.
function shown(delay, bound) {
  return delay < bound ? `≤${bound.toFixed(3)}` : delay.toFixed(2);
}

module.exports = { signature, padsimText, expectedOnPage, pageClock, stamps, delays, shown };
