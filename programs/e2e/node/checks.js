'use strict';
// What an end-to-end run checks beyond the page's answers: the samples
// against the stroke, the encrypted pad link in padsim's logs, and the
// session key nowhere in the chain's logs.
const assert = require('assert');
const fs = require('fs');

// got must equal expected (x, y and pressure), or with prefix only its
// beginning.
function checkSamples(got, expected, prefix = false) {
  const show = (s) => (s ? `${s.x},${s.y},${s.p}` : 'none');
  const count = prefix ? got.length : Math.max(got.length, expected.length);
  for (let i = 0; i < count; i++) {
    const g = got[i], e = expected[i];
    if (!g || !e || g.x !== e.x || g.y !== e.y || g.p !== e.p)
      assert.fail(`sample ${i} of ${got.length} (expected ${expected.length}): got ${show(g)}, expected ${show(e)}`);
  }
}

// padsim wrote its pen data only as encrypted reports over TCP (0x10, 0x31
// or 0x33; never the plain 0x01, 0x30 or 0x34) and made a session key;
// answers the key as hex digits.
function checkEncryptedLink(pad) {
  const wire = fs.readFileSync(pad.wireLog, 'latin1');
  assert.ok(!/ tcp out (01|30|34) /.test(wire), 'a plain pen report left padsim');
  assert.ok(/ tcp out (10|31|33) /.test(wire), 'no encrypted pen report left padsim');
  const key = /^session key ((?:[0-9a-f]{2} ?){32})$/m.exec(fs.readFileSync(pad.messageLog, 'latin1'));
  assert.ok(key, 'padsim made no session key');
  return key[1].replace(/ /g, '');
}

// No 8 bytes in a row of the key, as hex in either case, joined or spaced,
// in any of the files.
function checkKeyNowhere(key, files) {
  const forms = [];
  for (let i = 0; i + 16 <= key.length; i += 2) {
    const part = key.slice(i, i + 16);
    const spaced = part.match(/../g).join(' ');
    forms.push(part, part.toUpperCase(), spaced, spaced.toUpperCase());
  }
  for (const file of files) {
    if (!fs.existsSync(file)) continue;
    const text = fs.readFileSync(file, 'latin1');
    for (const form of forms) assert.ok(!text.includes(form), `${file} shows the session key (${form})`);
  }
}

module.exports = { checkSamples, checkEncryptedLink, checkKeyNowhere };
