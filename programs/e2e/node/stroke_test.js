'use strict';
// The delays of pen to page (stroke.js) are figures only where they were
// measured: a sample that the page read before padsim sent it, or a page
// clock that moved during the capture, fails the run instead of giving a
// figure, and a delay within the bound of the page's clock shows only as
// "≤" that bound. Run by ctest: node stroke_test.js.
const assert = require('assert');
const stroke = require('./stroke');

// padsim sent samples 1 to 3 at 1000.000, 1005.000 and 1010.000 ms of the
// monotonic clock; the page's clock is that one less 400.05 ms (the middle
// of where the steady readings overlap), known within 0.15 ms, and a
// reading of it within 0.1 ms more.
const wireLog = ['1.000000 pen sent 1', '1.005000 pen sent 2', '1.010000 usb out 01', '1.010000 pen sent 3', ''].join('\n');
const expected = [{ from: 0 }, { from: 1 }, { from: 2 }, { from: 3 }];
const steady = [{ offset: 400, bound: 0.2 }, { offset: 400.1, bound: 0.2 }];

const cases = [
  {
    name: 'each delay from its sending to its reading, sorted',
    arrivals: [600.45, 602.95, 606.95, 612.45],
    clock: steady,
    delays: [2.0, 2.5, 3.0],
  },
  {
    name: 'a reading within the clocks\' bound of its sending is no figure, only "≤" the bound',
    arrivals: [600.45, 599.75, 606.95, 612.45],
    clock: steady,
    delays: [-0.2, 2.0, 2.5],
    shown: ['≤0.250', '2.00', '2.50'],
  },
  {
    name: 'a delay just within the bound is bounded, one just above it a figure',
    arrivals: [600.45, 600.199, 605.201, 612.45],
    clock: steady,
    delays: [0.249, 0.251, 2.5],
    shown: ['≤0.250', '0.25', '2.50'],
  },
  {
    name: 'a sample read 140 ms before it was sent',
    arrivals: [458.95, 459.95, 465.45, 469.95],
    clock: steady,
    error: /sample 1 was read 140\.000 ms before padsim sent it .*cannot have been measured/,
  },
  {
    name: 'two wide readings give the clock where they overlap, within half of that',
    arrivals: [600.5, 601.75, 607.25, 612.75],
    clock: [{ offset: 400, bound: 1.0 }, { offset: 401.5, bound: 1.0 }],
    delays: [2.5, 3.0, 3.5],
    shown: ['2.50', '3.00', '3.50'],
    pageClock: { offset: 400.75, bound: 0.35 },
  },
  {
    name: 'a page clock that moved during the capture',
    arrivals: [600.5, 603.0, 607.0, 612.5],
    clock: [{ offset: 400, bound: 0.2 }, { offset: 540, bound: 0.3 }],
    error: /the page's clock moved 140\.000 ms .*cannot be measured/,
  },
];

let failed = 0;
for (const c of cases) {
  try {
    const measure = () => {
      const clock = stroke.pageClock(c.clock);
      return stroke.delays(stroke.stamps(wireLog, expected, c.arrivals, clock.offset), clock.bound);
    };
    if (c.error) {
      assert.throws(measure, c.error);
    } else {
      const delays = measure();
      assert.deepStrictEqual(delays.map((d) => Number(d.toFixed(3))), c.delays);
      if (c.pageClock) {
        const clock = stroke.pageClock(c.clock);
        assert.deepStrictEqual([clock.offset, clock.bound].map((v) => Number(v.toFixed(3))),
          [c.pageClock.offset, c.pageClock.bound]);
      }
      if (c.shown) {
        const bound = stroke.pageClock(c.clock).bound;
        assert.deepStrictEqual(delays.map((d) => stroke.shown(d, bound)), c.shown);
      }
    }
    console.log(`ok: ${c.name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAILED: ${c.name}\n${e.stack}`);
  }
}
process.exit(failed ? 1 : 0);
