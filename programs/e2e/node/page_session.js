'use strict';
// The page's side of the capture API's session, as page code: plain, or
// encrypted as a page does it in the browser: the Diffie-Hellman agreement
// on "/capture/start" with BigInt arithmetic (the group is the 2048-bit MODP
// group, generator 2), the two AES-256 keys from SHA-256 of the secret and
// 'U' (page to service) or 'D' (service to page) with WebCrypto, request
// bodies encrypted in AES-CTR behind a fresh IV, and answers decrypted, the
// streamed capture with one counter across all its chunks. fetch's body
// reader does not keep the chunks of the HTTP stream apart, so the stream is
// read by its own framing: the wire encoding (blanks and line ends between
// the chunks' texts), the marker and IV ahead, then six hex digits with the
// length of each chunk's data.
const crypto = require('crypto');

const MODP2048 = crypto.getDiffieHellman('modp14').getPrime('hex');

const PAGE_SESSION = `
const MODP2048 = '${MODP2048}';
function hexBytes(hex) {
  if (hex.length % 2) hex = '0' + hex;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}
// Big-endian bytes of a number, as many as it needs.
function numberBytes(n) {
  return hexBytes(n.toString(16));
}
function bytesHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
function joinBytes(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}
function modPow(base, exponent, modulus) {
  let result = 1n;
  base %= modulus;
  for (; exponent > 0n; exponent >>= 1n) {
    if (exponent & 1n) result = result * base % modulus;
    base = base * base % modulus;
  }
  return result;
}
// The counter block of block number n after the IV (128 bits, big-endian).
function counterBlock(iv, n) {
  const value = (BigInt('0x' + bytesHex(iv)) + BigInt(n)) % (1n << 128n);
  return hexBytes(value.toString(16).padStart(32, '0'));
}
async function aesCtr(key, iv, block, bytes) {
  const counter = counterBlock(iv, block);
  return new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-CTR', counter, length: 128 }, key, bytes));
}

// Text of the wire encoding to bytes, piece by piece: blanks and line ends
// between the pieces are dropped, and what does not make a whole unit yet
// waits for the next piece.
class WireDecoder {
  constructor(encoding) { this.encoding = encoding; this.rest = ''; }
  piece(bytes) {
    if (this.encoding === 'binary') return bytes;
    const text = this.rest + new TextDecoder('latin1').decode(bytes).replace(/[ \\r\\n]/g, '');
    const unit = this.encoding === 'Base64' ? 4 : 2;
    const whole = text.length - text.length % unit;
    this.rest = text.slice(whole);
    if (this.encoding === 'Base16') return hexBytes(text.slice(0, whole));
    return Uint8Array.from(atob(text.slice(0, whole)), (c) => c.charCodeAt(0));
  }
}
function wireText(encoding, bytes) {
  if (encoding === 'binary') return bytes;
  if (encoding === 'Base16') return Array.from(bytes, (b) => ' ' + b.toString(16).padStart(2, '0')).join('');
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// One answer of the service, whole or streamed: the marker (Base64) and the
// IV lead, then the counter runs on across every piece.
class AnswerDecipher {
  constructor(encoding, key) {
    this.wire = new WireDecoder(encoding);
    this.key = key;
    this.head = encoding === 'Base64' ? 18 : 16;
    this.lead = new Uint8Array(0);
    this.iv = null;
    this.block = 0;
    this.pending = new Uint8Array(0);
  }
  async piece(bytes) {
    let data = this.wire.piece(bytes);
    if (!this.iv) {
      this.lead = joinBytes(this.lead, data);
      if (this.lead.length < this.head) return new Uint8Array(0);
      if (this.head === 18 && (this.lead[0] !== 0xff || this.lead[1] !== 0xff)) throw new Error('no 0xff 0xff marker');
      this.iv = this.lead.slice(this.head - 16, this.head);
      data = this.lead.subarray(this.head);
    }
    // The ciphertext since the last whole block: its plaintext up to where
    // it was read before is not handed out again.
    const shown = this.pending.length;
    this.pending = joinBytes(this.pending, data);
    if (this.pending.length === shown) return new Uint8Array(0);
    const plain = await aesCtr(this.key, this.iv, this.block, this.pending);
    const whole = this.pending.length - this.pending.length % 16;
    this.block += whole / 16;
    this.pending = this.pending.slice(whole);
    return plain.subarray(shown);
  }
}

async function post(url, body) {
  return fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
}

// A plain session: call(path, body) answers the JSON; capture(body) answers
// the streamed answer, whose chunks items(answer, onItem) reads.
async function plainSession(base) {
  return {
    start: await call(base, '/capture/start', {}),
    call: (path, body) => call(base, path, body),
    capture: (body) => post(base + '/capture', JSON.stringify(body)),
    items: readChunks,
  };
}

// An encrypted session in the encoding ('binary', 'Base16' or 'Base64');
// its material (the private exponent, the secret and both keys as hex) goes
// back to the test, which looks for it in the chain's logs.
async function encryptedSession(base, encoding) {
  const p = BigInt('0x' + MODP2048);
  const x = BigInt('0x' + bytesHex(crypto.getRandomValues(new Uint8Array(32)))) | (1n << 255n);
  const A = modPow(2n, x, p);
  const start = await call(base, '/capture/start', { encrypt: true, encode: encoding, g: 2, p: MODP2048,
    A: bytesHex(numberBytes(A)) });
  if (!start.start || !/^[0-9a-f]+$/.test(start.start.B || '')) throw new Error('no key agreement: ' + JSON.stringify(start));
  const B = BigInt('0x' + start.start.B);
  if (B <= 1n || B >= p - 1n) throw new Error('the service offered a weak public value');
  const secret = numberBytes(modPow(B, x, p));
  const derive = async (direction) =>
    new Uint8Array(await crypto.subtle.digest('SHA-256', joinBytes(secret, new TextEncoder().encode(direction))));
  const up = await derive('U');
  const down = await derive('D');
  const upKey = await crypto.subtle.importKey('raw', up, 'AES-CTR', false, ['encrypt']);
  const downKey = await crypto.subtle.importKey('raw', down, 'AES-CTR', false, ['encrypt']);
  const encrypted = async (body) => {
    const iv = crypto.getRandomValues(new Uint8Array(16));
    const cipher = await aesCtr(upKey, iv, 0, new TextEncoder().encode(JSON.stringify(body)));
    const marker = encoding === 'Base64' ? new Uint8Array([0xff, 0xff]) : new Uint8Array(0);
    return post(base + '/capture', wireText(encoding, joinBytes(marker, iv, cipher)));
  };
  // Error answers come plain.
  const answerOf = async (answer) => {
    const bytes = new Uint8Array(await answer.arrayBuffer());
    if (answer.status !== 200) return JSON.parse(new TextDecoder().decode(bytes));
    const decipher = new AnswerDecipher(encoding, downKey);
    return JSON.parse(new TextDecoder().decode(await decipher.piece(bytes)));
  };
  return {
    start,
    material: { exponent: x.toString(16), secret: bytesHex(secret), up: bytesHex(up), down: bytesHex(down) },
    call: async (path, body) => (path === '/capture' ? answerOf(await encrypted(body)) : call(base, path, body)),
    capture: encrypted,
    // The stream decrypted as it comes, then read like a plain one.
    items: (answer, onItem) => {
      const decipher = new AnswerDecipher(encoding, downKey);
      const plain = answer.body.pipeThrough(new TransformStream({
        async transform(piece, controller) { controller.enqueue(await decipher.piece(piece)); },
      }));
      return readChunks({ body: plain }, onItem);
    },
  };
}
`;

module.exports = { PAGE_SESSION };
