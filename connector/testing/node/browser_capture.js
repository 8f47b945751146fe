'use strict';
// A page in headless Chromium captures a signature with fetch from another
// origin: start, enumerate, select and capture on the server's port, the
// chunked stream read with a stream reader, every sample and the final
// event checked. Chromium is driven through its own remote debugging over a
// pipe. Usage: node browser_capture.js PORT
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const serverPort = Number(process.argv[2]);

// The page: its own origin is this script's server; the capture server is
// another origin on 127.0.0.1.
const PAGE = `<!doctype html><html><head><title>capture</title></head><body><script>
async function call(base, path, body) {
  const answer = await fetch(base + path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return answer.json();
}
async function capture(base) {
  const result = { steps: [], samples: [], done: null, origin: location.origin };
  result.steps.push(await call(base, '/capture/start', {}));
  result.steps.push(await call(base, '/capture', { action: 'enumerate' }));
  result.steps.push(await call(base, '/capture', { action: 'select', dev: 0 }));
  const answer = await fetch(base + '/capture', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO' }) });
  result.status = answer.status;
  const reader = answer.body.getReader();
  let buffer = new Uint8Array(0);
  const decoder = new TextDecoder();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer); joined.set(value, buffer.length);
    buffer = joined;
    // Each chunk: six hex digits with the count of the bytes after them.
    while (buffer.length >= 6) {
      const count = parseInt(decoder.decode(buffer.subarray(0, 6)), 16);
      if (buffer.length < 6 + count) break;
      const item = JSON.parse(decoder.decode(buffer.subarray(6, 6 + count)));
      buffer = buffer.subarray(6 + count);
      if (item.samples) {
        result.samples.push(item.samples[0]);
        if (result.samples.length === 10)
          result.cancel = await call(base, '/capture', { action: 'cancel', sendSignature: true });
      } else {
        result.done = item.done;
      }
    }
  }
  return result;
}
</script></body></html>`;

// The Chrome DevTools protocol over the pipe: requests on fd 3, answers and
// events on fd 4, each message ended by a NUL byte.
class Devtools {
  constructor(browser) {
    this.out = browser.stdio[3];
    this.next = 1;
    this.pending = new Map();
    let buffer = '';
    browser.stdio[4].on('data', (data) => {
      buffer += data.toString();
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const waiter = message.id && this.pending.get(message.id);
        if (waiter) {
          this.pending.delete(message.id);
          if (message.error) waiter.reject(new Error(JSON.stringify(message.error)));
          else waiter.resolve(message.result);
        }
      }
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.out.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
}

function withTimeout(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`time-out: ${what}`)), ms))]);
}

async function main() {
  const pageServer = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(PAGE);
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'capture-browser-'));
  const browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
  let browserLog = '';
  browser.stderr.on('data', (d) => { browserLog += d.toString(); });
  let failed = 0;
  try {
    const devtools = new Devtools(browser);
    const { targetInfos } = await withTimeout(devtools.send('Target.getTargets'), 60000, 'targets');
    const page = targetInfos.find((t) => t.type === 'page');
    const { sessionId } = await devtools.send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    await devtools.send('Page.enable', {}, sessionId);
    await devtools.send('Page.navigate', { url: pageUrl }, sessionId);
    let ready = false;
    for (let i = 0; i < 100 && !ready; i++) {
      const r = await devtools.send('Runtime.evaluate', { expression: 'typeof capture', returnByValue: true }, sessionId);
      ready = r.result.value === 'function';
      if (!ready) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(ready, 'the page did not load');
    const evaluated = await withTimeout(devtools.send('Runtime.evaluate', {
      expression: `capture('http://127.0.0.1:${serverPort}')`, awaitPromise: true, returnByValue: true,
    }, sessionId), 120000, 'capture');
    if (evaluated.exceptionDetails) throw new Error(JSON.stringify(evaluated.exceptionDetails));
    const result = evaluated.result.value;
    assert.notStrictEqual(result.origin, `http://127.0.0.1:${serverPort}`);
    assert.deepStrictEqual(result.steps[0], { start: { version: [1, 0] } });
    assert.strictEqual(result.steps[1].enumerate[0].dev, 0);
    assert.strictEqual(result.steps[2].select.deviceName, 'MockDevice');
    assert.strictEqual(result.status, 200);
    const curve = [[0, 480], [116, 778], [232, 696], [349, 338], [465, 161],
      [581, 390], [698, 733], [814, 753], [930, 424], [1047, 166]];
    assert.deepStrictEqual(result.samples, curve.map(([x, y], i) => ({ x, y, p: 1023, t: 20 * (i + 1) })));
    assert.deepStrictEqual(result.cancel, {});
    assert.strictEqual(result.done.event, 'cancel');
    assert.ok(result.done.signature.length > 0);
    console.log('ok the page captured across origins');
  } catch (e) {
    failed = 1;
    console.log(`FAILED the page capture: ${e.stack}\n${browserLog.slice(-2000)}`);
  } finally {
    // The browser's own process group: its helper processes go with it.
    if (browser.exitCode === null && browser.signalCode === null) {
      const exited = new Promise((resolve) => browser.on('exit', resolve));
      try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) { browser.kill('SIGKILL'); }
      await exited;
    }
    pageServer.close();
    // A helper may still be ending and writing to the profile for a moment.
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  console.log(`${1 - failed} passed, ${failed} failed`);
  process.exit(failed);
}

main().catch((e) => { console.log(e.stack); process.exit(1); });
