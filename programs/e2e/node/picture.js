'use strict';
// The dialog of the end-to-end page: a black-and-white picture of the
// display's exact size with OK and Cancel buttons, and the comparison of
// padsim's display dump with that picture.
const assert = require('assert');
const fs = require('fs');
const path = require('path');

// Button rectangles in display pixels: OK bottom right, Cancel bottom left.
function buttons(lcd) {
  const [w, h] = lcd;
  return {
    ok: { left: w - 70, top: h - 40, right: w - 10, bottom: h - 10 },
    cancel: { left: 10, top: h - 40, right: 70, bottom: h - 10 },
  };
}

// One byte per pixel, 1 for black: a diagonal grid, a solid block in the top
// left corner only (a mirrored or turned picture shows) and the buttons'
// frames.
function pattern(w, h) {
  const bits = new Uint8Array(w * h);
  const frames = Object.values(buttons([w, h]));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let black = (x * 3 + y * 5) % 17 < 4 || (x < 40 && y < 24);
      for (const r of frames) {
        const inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
        if (inside) black = x === r.left || x === r.right || y === r.top || y === r.bottom;
      }
      bits[y * w + x] = black ? 1 : 0;
    }
  }
  return { w, h, bits };
}

// A 24-bit BMP of the picture: rows bottom up, each padded to 4 bytes.
function bmp(picture) {
  const { w, h, bits } = picture;
  const row = (w * 3 + 3) & ~3;
  const out = Buffer.alloc(54 + row * h);
  out.write('BM', 0, 'latin1');
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(w, 18);
  out.writeInt32LE(h, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  out.writeUInt32LE(row * h, 34);
  for (let y = 0; y < h; y++) {
    const at = 54 + (h - 1 - y) * row;
    for (let x = 0; x < w; x++) out.fill(bits[y * w + x] ? 0 : 255, at + x * 3, at + x * 3 + 3);
  }
  return out;
}

function dialogXml(picture, lcd) {
  const b = buttons(lcd);
  const button = (r, action) =>
    `<Button Left="${r.left}" Top="${r.top}" Right="${r.right}" Bottom="${r.bottom}" Action="${action}" Pen="true"/>`;
  return '<PadEntryOptions><Dialog>' +
    `<Image Decode="Base64">${bmp(picture).toString('base64')}</Image>` +
    button(b.ok, 'OKAction') + button(b.cancel, 'CancelAction') +
    '</Dialog></PadEntryOptions>';
}

// The images padsim's display showed ("image-<n>.pbm" or ".ppm"), in order.
function dumps(folder) {
  return fs.readdirSync(folder)
    .map((name) => ({ name, n: Number((/^image-(\d+)\.p[bp]m$/.exec(name) || [])[1]) }))
    .filter((d) => d.n > 0)
    .sort((a, b) => a.n - b.n)
    .map((d) => path.join(folder, d.name));
}

// The last image padsim's display showed, or null.
function newestDump(folder) {
  const shown = dumps(folder);
  return shown.length ? shown[shown.length - 1] : null;
}

// The first image padsim's display showed, or null.
function firstDump(folder) {
  return dumps(folder)[0] || null;
}

// Binary PBM (1: black) or PPM (black: all channels 0) against the picture.
function checkDump(file, picture) {
  assert.ok(file, 'the display showed no image');
  const data = fs.readFileSync(file);
  const header = /^(P[46])\s+(\d+)\s+(\d+)\s(?:(\d+)\s)?/.exec(data.toString('latin1', 0, 40));
  assert.ok(header, `${file}: not a binary PBM or PPM`);
  const [text, kind, w, h] = header;
  assert.deepStrictEqual([Number(w), Number(h)], [picture.w, picture.h], `${file}: size`);
  const body = data.subarray(text.length);
  let differ = 0;
  let first = '';
  for (let y = 0; y < picture.h; y++) {
    for (let x = 0; x < picture.w; x++) {
      let black;
      if (kind === 'P4') {
        black = (body[y * ((picture.w + 7) >> 3) + (x >> 3)] >> (7 - (x & 7))) & 1;
      } else {
        const at = (y * picture.w + x) * 3;
        black = body[at] === 0 && body[at + 1] === 0 && body[at + 2] === 0 ? 1 : 0;
      }
      if (black !== picture.bits[y * picture.w + x]) {
        if (differ++ === 0) first = `${x},${y}`;
      }
    }
  }
  assert.strictEqual(differ, 0, `${file}: ${differ} pixels differ from the picture, the first at ${first}`);
}

module.exports = { buttons, pattern, dialogXml, newestDump, firstDump, checkDump };
