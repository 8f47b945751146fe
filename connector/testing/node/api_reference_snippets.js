'use strict';
// The JavaScript functions of the API reference (the blocks after a line
// "<!-- js-library -->"), run as a page runs them, with fetch and Web
// Crypto, against the service with the default mock device: plain captures
// in both sample formats, an encrypted session with a streamed capture, and
// a key agreement whose public value A starts with a lone hexadecimal digit.
// Usage: node api_reference_snippets.js REFERENCE PORT
const fs = require('fs');
const assert = require('assert');
const { CheckRunner } = require('./check_runner');

const [reference, port] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const blocks = [...fs.readFileSync(reference, 'utf8').matchAll(/<!-- js-library -->\n```js\n([\s\S]*?)\n```/g)];
// The functions, with the page's Web Crypto given to them (a test may give
// its own random values).
function library(pageCrypto) {
  return new Function('crypto', blocks.map((block) => block[1]).join('\n') +
    '\nreturn { captureRecords, startEncryptedSession, encryptedAction, encryptedCapture, FFDHE2048, modPow };')(
    pageCrypto);
}
const api = library(crypto);

// Web Crypto whose first random values are the secret given: a deterministic
// key agreement.
function cryptoWithSecret(secret) {
  let given = false;
  return {
    subtle: crypto.subtle,
    getRandomValues(array) {
      if (given)
        return crypto.getRandomValues(array);
      given = true;
      array.set(secret);
      return array;
    },
  };
}

// A secret a whose public value 2^a mod p has an odd number of hexadecimal
// digits.
function secretWithOddDigits() {
  for (let seed = 1; ; ++seed) {
    const secret = Uint8Array.from({ length: 32 }, (_, i) => (seed * 131 + i * 29) & 0xff);
    const a = BigInt('0x' + Buffer.from(secret).toString('hex'));
    if (api.modPow(2n, a, api.FFDHE2048).toString(16).length % 2 === 1)
      return secret;
  }
}

const checks = new CheckRunner();

async function post(path, request) {
  const answer = await fetch(base + path, { method: 'POST', body: JSON.stringify(request) });
  return answer.json();
}

// The mock device's samples, then the page's cancel with the signature.
function cancelAfterTenSamples(samples, cancel) {
  return (record) => {
    samples.push(record);
    if (samples.length === 10)
      cancel().catch((e) => console.log(`cancel failed: ${e}`));
  };
}

function expectRecord(done) {
  assert.strictEqual(done.event, 'ok');
  // An ISO/IEC 19794-7 record begins with "SDI\0".
  assert.strictEqual(Buffer.from(done.signature, 'base64').subarray(0, 4).toString('latin1'), 'SDI\0');
}

async function main() {
  assert.strictEqual(blocks.length, 2, 'two blocks of functions in the reference');
  const cancel = () => post('/capture', { action: 'cancel', event: 'ok', sendSignature: true });

  await checks.check('a JSON capture read with captureRecords', async () => {
    assert.deepStrictEqual(await post('/capture/start', {}), { start: { version: [1, 0] } });
    assert.ok((await post('/capture', { action: 'select', dev: 0 })).select);
    const samples = [];
    const done = await api.captureRecords(base, { action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO',
                                                  firstChunkSize: 64 }, cancelAfterTenSamples(samples, cancel));
    expectRecord(done);
    assert.deepStrictEqual(samples[0], { samples: [{ x: 0, y: 480, p: 1023, t: 20 }] });
    assert.deepStrictEqual(samples[9], { samples: [{ x: 1047, y: 166, p: 1023, t: 200 }] });
  });

  await checks.check('a binary capture read with captureRecords', async () => {
    const samples = [];
    const done = await api.captureRecords(base, { action: 'capture', sampleFormat: 'binary', signatureFormat: 'ISO' },
                                          cancelAfterTenSamples(samples, cancel));
    expectRecord(done);
    const last = new DataView(samples[9].buffer);
    assert.deepStrictEqual([last.getUint16(2, true), last.getUint16(4, true), last.getUint16(6, true),
                            last.getUint32(8, true)], [1047, 166, 1023, 200]);
  });

  await checks.check('an encrypted session with a streamed capture', async () => {
    const keys = await api.startEncryptedSession(base);
    const list = await api.encryptedAction(base, keys, { action: 'enumerate' });
    assert.strictEqual(list.enumerate[0].manufacturer, 'manu');
    const selected = await api.encryptedAction(base, keys, { action: 'select', dev: 0 });
    assert.strictEqual(selected.select.captureWidth, 1280);
    await assert.rejects(api.encryptedAction(base, keys, { action: 'select', dev: 0 }), /device already selected/);
    const samples = [];
    const encryptedCancel = () =>
      api.encryptedAction(base, keys, { action: 'cancel', event: 'ok', sendSignature: true });
    const done = await api.encryptedCapture(base, keys, { action: 'capture', sampleFormat: 'json',
                                                          signatureFormat: 'ISO', firstChunkSize: 32 },
                                            cancelAfterTenSamples(samples, encryptedCancel));
    expectRecord(done);
    assert.strictEqual(samples.length, 10);
    assert.deepStrictEqual(samples[9], { samples: [{ x: 1047, y: 166, p: 1023, t: 200 }] });
  });

  await checks.check('a key agreement whose A has an odd number of digits', async () => {
    const keys = await library(cryptoWithSecret(secretWithOddDigits())).startEncryptedSession(base);
    const list = await api.encryptedAction(base, keys, { action: 'enumerate' });
    assert.strictEqual(list.enumerate[0].manufacturer, 'manu');
  });

  checks.finish();
}

main();
