'use strict';
// The delays of pen to page (stroke.js) are figures only where they were
// measured: a sample that the page read before padsim sent it, or a page
// clock that moved during the capture, fails the run instead of giving a
// figure, and a delay within the bound of the page's clock shows only as
// "≤" that bound. Run by ctest: node stroke_test.js.
const assert = require('assert');
const stroke = require('./stroke');

// padsim sent samples 1 to 3 at 1000.000, 1005.000 and 1010.000 ms of the
// monotonic clock; the page's clock is that one less 400 ms.
const wireLog = ['1.000000 pen sent 1', '1.005000 pen sent 2', '1.010000 usb out 01', '1.010000 pen sent 3', ''].join('\n');
const expected = [{ from: 0 }, { from: 1 }, { from: 2 }, { from: 3 }];
const steady = [{ offset: 400, bound: 0.2 }, { offset: 400.1, bound: 0.2 }];

const cases = [
  {
    name: 'each delay from its sending to its reading, sorted',
    arrivals: [600.5, 603.0, 607.0, 612.5],
    clock: steady,
    delays: [2.0, 2.5, 3.0],
  },
  {
    name: 'a reading within the clocks\' bound of its sending is no figure, only "≤" the bound',
    arrivals: [600.5, 599.7, 607.0, 612.5],
    clock: steady,
    delays: [-0.3, 2.0, 2.5],
    shown: ['≤0.400', '2.00', '2.50'],
  },
  {
    name: 'a delay just within the bound is bounded, one at the bound a figure',
    arrivals: [600.5, 600.399, 605.4, 612.5],
    clock: steady,
    delays: [0.399, 0.4, 2.5],
    shown: ['≤0.400', '0.40', '2.50'],
  },
  {
    name: 'a sample read 140 ms before it was sent',
    arrivals: [459.0, 460.0, 465.5, 470.0],
    clock: steady,
    error: /sample 1 was read 140\.000 ms before padsim sent it .*cannot have been measured/,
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
