'use strict';
// An independent page-side client of the capture API written with Node's
// crypto module: the key agreement on a standard group, the key derivation,
// encrypted requests and answers in every encoding, a captured stream
// decrypted with one counter across all chunks, the dummy mode and the
// error answers of a failed group check and of an undecryptable body.
// Usage: node encrypted_client.js PORT
const crypto = require('crypto');
const assert = require('assert');
const { CheckRunner } = require('./check_runner');
const { RawHttp } = require('./raw_http');

const port = Number(process.argv[2]);
const MARKER = Buffer.from([0xff, 0xff]);
const DUMMY_IV = Buffer.from('QXQXQXQXQXQXQXQX');
const checks = new CheckRunner();

function toWire(encoding, bytes) {
  if (encoding === 'Base64') return Buffer.from(bytes.toString('base64'));
  if (encoding === 'Base16') return Buffer.from([...bytes].map((b) => ' ' + b.toString(16).padStart(2, '0')).join(''));
  return bytes;
}

function fromWire(encoding, text) {
  if (encoding === 'Base64') return Buffer.from(text.toString('latin1').trim(), 'base64');
  if (encoding === 'Base16') return Buffer.from(text.toString('latin1').replace(/[ \r\n]/g, ''), 'hex');
  return text;
}

// The two keys of an agreed session: 'U' up to the server, 'D' down.
function deriveKeys(secret) {
  let start = 0;
  while (start < secret.length && secret[start] === 0) start++;  // the server's secret has no leading zeros
  const s = secret.subarray(start);
  const key = (c) => crypto.createHash('sha256').update(s).update(c).digest();
  return { up: key('U'), down: key('D') };
}

function encryptRequest(encoding, key, json) {
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-ctr', key, iv);
  const body = Buffer.concat([encoding === 'Base64' ? MARKER : Buffer.alloc(0), iv, cipher.update(json)]);
  return toWire(encoding, body);
}

// Decrypts the pieces of one answer (a whole body, or every chunk of a
// stream in order) with one counter stream.
class AnswerDecipher {
  constructor(encoding, key) { this.encoding = encoding; this.key = key; this.decipher = null; }
  piece(text) {
    let bytes = fromWire(this.encoding, text);
    if (!this.decipher) {
      if (this.encoding === 'Base64') {
        assert.deepStrictEqual(bytes.subarray(0, 2), MARKER, 'marker');
        bytes = bytes.subarray(2);
      }
      this.decipher = crypto.createDecipheriv('aes-256-ctr', this.key, bytes.subarray(0, 16));
      bytes = bytes.subarray(16);
    }
    return this.decipher.update(bytes);
  }
}

async function startAgreed(client, encoding) {
  const dh = crypto.getDiffieHellman('modp14');
  dh.generateKeys();
  const answer = await client.post('/capture/start', JSON.stringify({
    encrypt: true, encode: encoding, g: 2, p: dh.getPrime('hex'), A: dh.getPublicKey('hex'),
  }));
  assert.strictEqual(answer.status, 200, answer.body.toString());
  const start = JSON.parse(answer.body).start;
  assert.deepStrictEqual(start.version, [1, 0]);
  assert.match(start.B, /^[0-9a-f]+$/);
  return deriveKeys(dh.computeSecret(Buffer.from(start.B, 'hex')));
}

async function encryptedAction(client, encoding, keys, request) {
  const answer = await client.post('/capture', encryptRequest(encoding, keys.up, JSON.stringify(request)));
  assert.strictEqual(answer.status, 200, answer.body.toString());
  return JSON.parse(new AnswerDecipher(encoding, keys.down).piece(answer.body).toString());
}

async function encryptedSession(encoding) {
  const client = new RawHttp(port);
  const keys = await startAgreed(client, encoding);
  const list = await encryptedAction(client, encoding, keys, { action: 'enumerate' });
  assert.strictEqual(list.enumerate[0].manufacturer, 'manu');
  const selected = await encryptedAction(client, encoding, keys, { action: 'select', dev: 0 });
  assert.strictEqual(selected.select.captureWidth, 1280);

  // Error answers are plain; a body that does not decode is code 1, and a
  // binary one shorter than its IV decrypts to no JSON text.
  const bad = await client.post('/capture', Buffer.from('zz!'));
  assert.strictEqual(bad.status, 500);
  const badText = encoding === 'binary' ? 'cannot parse JSON text' : 'cannot decrypt request body';
  assert.deepStrictEqual(JSON.parse(bad.body), { error: { code: 1, message: badText } });

  // A capture streamed on this connection, ended by an encrypted "cancel"
  // on a second one.
  client.send('/capture', encryptRequest(encoding, keys.up, JSON.stringify(
    { action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO' })));
  const head = await client.head();
  assert.strictEqual(head.status, 200);
  assert.strictEqual(head.fields['transfer-encoding'], 'chunked');
  const decipher = new AnswerDecipher(encoding, keys.down);
  const events = [];
  let chunk;
  while ((chunk = await client.chunk()) !== null) {
    const text = decipher.piece(chunk);
    // The prefix counts the data that follows it; data is a multiple of 3.
    assert.strictEqual(parseInt(text.subarray(0, 6).toString(), 16), text.length - 6);
    assert.strictEqual(text.length % 3, 0);
    events.push(JSON.parse(text.subarray(6).toString()));
    if (events.length === 10) {
      const other = new RawHttp(port);
      const answer = await encryptedAction(other, encoding, keys, { action: 'cancel', sendSignature: true });
      assert.deepStrictEqual(answer, {});
      other.close();
    }
  }
  assert.strictEqual(events.length, 11);
  assert.deepStrictEqual(events[0], { samples: [{ x: 0, y: 480, p: 1023, t: 20 }] });
  assert.deepStrictEqual(events[9], { samples: [{ x: 1047, y: 166, p: 1023, t: 200 }] });
  assert.strictEqual(events[10].done.event, 'cancel');
  assert.ok(Buffer.from(events[10].done.signature, 'base64').length > 0);
  client.close();
}

async function main() {
  for (const encoding of ['binary', 'Base16', 'Base64'])
    await checks.check(`encrypted session in ${encoding}`, () => encryptedSession(encoding));

  await checks.check('a failed group check is code 7', async () => {
    const client = new RawHttp(port);
    const dh = crypto.getDiffieHellman('modp14');
    dh.generateKeys();
    const composite = dh.getPrime('hex').replace(/.$/, 'e');
    const answer = await client.post('/capture/start', JSON.stringify(
      { encrypt: true, encode: 'Base64', g: 2, p: composite, A: dh.getPublicKey('hex') }));
    assert.strictEqual(answer.status, 500);
    assert.deepStrictEqual(JSON.parse(answer.body), { error: { code: 7, message: 'DH_check() failed: 0x1' } });
    const after = await client.post('/capture', '{"action":"enumerate"}');
    assert.strictEqual(JSON.parse(after.body).error.code, 2);
    client.close();
  });

  await checks.check('the dummy mode frames without a cipher', async () => {
    const client = new RawHttp(port);
    const start = await client.post('/capture/start', '{"encrypt":"dummy","encode":"Base64"}');
    assert.deepStrictEqual(JSON.parse(start.body), { start: { version: [1, 0] } });
    const framed = Buffer.concat([MARKER, DUMMY_IV, Buffer.from('{"action":"enumerate"}')]);
    const answer = await client.post('/capture', Buffer.from(framed.toString('base64')));
    const bytes = Buffer.from(answer.body.toString(), 'base64');
    assert.deepStrictEqual(bytes.subarray(0, 18), Buffer.concat([MARKER, DUMMY_IV]));
    assert.strictEqual(JSON.parse(bytes.subarray(18)).enumerate.length, 1);
    const unframed = await client.post('/capture', Buffer.from('{"action":"enumerate"}'));
    assert.deepStrictEqual(JSON.parse(unframed.body), { error: { code: 1, message: 'cannot decrypt request body' } });
    client.close();
  });

  checks.finish();
}

main().catch((e) => { console.log(e.stack); process.exit(1); });
