'use strict';
// A page in headless Chromium, driven through the browser's own remote
// debugging over a pipe: a page at a URL, or one served by a small HTTP
// server of the caller on 127.0.0.1, is loaded, and expressions are
// evaluated in it.
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

// Page code that pages of the capture API share: call(base, path, body)
// posts JSON and answers the parsed JSON; readChunks(answer, onItem) reads a
// chunked capture stream and awaits onItem(item, arrived) for each chunk's
// JSON, arrived being the page's performance.now() when its bytes were read;
// monotonicOffset() answers what turns the page's performance.now() into
// the machine's monotonic clock (ms of CLOCK_MONOTONIC, which every process
// reads alike and nothing sets) as { offset, bound }: asked of the page's
// server (withPage) over the fastest of 20 round trips, the offset is within
// bound ms (half that round trip, and performance.now()'s coarsening).
// The machine's monotonic clock (CLOCK_MONOTONIC) in ms.
function monotonicMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

const PAGE_HELPERS = `
async function call(base, path, body) {
  const answer = await fetch(base + path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return answer.json();
}
async function monotonicOffset() {
  let best = null;
  for (let i = 0; i < 20; i++) {
    const before = performance.now();
    const { monotonic } = await (await fetch('/clock', { method: 'POST' })).json();
    const after = performance.now();
    if (!best || after - before < 2 * best.bound) best = { offset: monotonic - (before + after) / 2, bound: (after - before) / 2 };
  }
  return { offset: best.offset, bound: best.bound + 0.1 };
}
async function readChunks(answer, onItem) {
  const reader = answer.body.getReader();
  let buffer = new Uint8Array(0);
  const decoder = new TextDecoder();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const arrived = performance.now();
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer); joined.set(value, buffer.length);
    buffer = joined;
    // Each chunk: six hex digits with the count of the bytes after them.
    while (buffer.length >= 6) {
      const count = parseInt(decoder.decode(buffer.subarray(0, 6)), 16);
      if (buffer.length < 6 + count) break;
      const item = JSON.parse(decoder.decode(buffer.subarray(6, 6 + count)));
      buffer = buffer.subarray(6 + count);
      await onItem(item, arrived);
    }
  }
}
`;

// The Chrome DevTools protocol over the pipe: requests on fd 3, answers and
// events on fd 4, each message ended by a NUL byte. onEvent, when set, is
// called with each event.
class Devtools {
  constructor(browser) {
    this.out = browser.stdio[3];
    this.next = 1;
    this.pending = new Map();
    this.onEvent = null;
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
        } else if (message.method && this.onEvent) {
          this.onEvent(message);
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
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`time-out: ${what}`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Opens url (none: about:blank) in headless Chromium, with extra
// command-line flags, and runs body(page) once the page's global function
// readyName exists; page holds
// evaluate(expression, ms), which awaits the expression's value in the
// page, waitFor(expression, ms, what), which waits until it is true, the
// devtools connection (browser-level commands go without a session), the
// page's sessionId, navigate(url) (which waits for readyName again) and
// messages, the texts the page logged to its console and the browser's
// log. A failure carries the tail of the browser's own log. The browser's
// process group is killed and its profile removed afterwards, whatever
// happened.
async function withBrowser({ url, readyName, flags = [] }, body) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'capture-browser-'));
  const browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe', ...flags, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
  let browserLog = '';
  browser.stderr.on('data', (d) => { browserLog += d.toString(); });
  try {
    const devtools = new Devtools(browser);
    const messages = [];
    devtools.onEvent = ({ method, params }) => {
      if (method === 'Log.entryAdded') messages.push(params.entry.text);
      if (method === 'Runtime.consoleAPICalled') messages.push(params.args.map((a) => a.value).join(' '));
    };
    const { targetInfos } = await withTimeout(devtools.send('Target.getTargets'), 60000, 'targets');
    const target = targetInfos.find((t) => t.type === 'page');
    const { sessionId } = await devtools.send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
    await devtools.send('Page.enable', {}, sessionId);
    await devtools.send('Runtime.enable', {}, sessionId);
    await devtools.send('Log.enable', {}, sessionId);
    const evaluate = async (expression, ms) => {
      const evaluated = await withTimeout(devtools.send('Runtime.evaluate', {
        expression, awaitPromise: true, returnByValue: true,
      }, sessionId), ms, expression.slice(0, 60));
      if (evaluated.exceptionDetails) throw new Error(JSON.stringify(evaluated.exceptionDetails));
      return evaluated.result.value;
    };
    // Polls every 100 ms.
    const waitFor = async (expression, ms, what) => {
      const deadline = Date.now() + ms;
      while (!await evaluate(expression, ms)) {
        if (Date.now() > deadline) throw new Error(`time-out: ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    };
    // Bounded at 30 s, which a loaded machine never reaches.
    const navigate = async (to) => {
      await devtools.send('Page.navigate', { url: to }, sessionId);
      await waitFor(`typeof ${readyName} === 'function'`, 30000, `the page ${to} did not load`);
    };
    if (url) await navigate(url);
    return await body({ evaluate, waitFor, devtools, sessionId, navigate, messages });
  } catch (e) {
    e.message += `\n${browserLog.slice(-2000)}`;
    throw e;
  } finally {
    // The browser's own process group: its helper processes go with it.
    if (browser.exitCode === null && browser.signalCode === null) {
      const exited = new Promise((resolve) => browser.on('exit', resolve));
      try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) { browser.kill('SIGKILL'); }
      await exited;
    }
    // A helper may still be ending and writing to the profile for a moment.
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// Serves the page text at "/", the machine's monotonic clock at "/clock"
// (monotonicOffset in the page) and hands other requests to handle(request,
// body) -> a JSON-able answer (or a promise of one); runs body(evaluate,
// pageUrl) once the page's global function readyName exists (withBrowser).
async function withPage(pageText, readyName, handle, body) {
  const pageServer = http.createServer((request, response) => {
    let received = '';
    request.on('data', (d) => { received += d; });
    request.on('end', async () => {
      if (request.url === '/') {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(pageText);
        return;
      }
      if (request.url === '/clock') {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ monotonic: monotonicMs() }));
        return;
      }
      try {
        const answer = await handle(request, received);
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(answer === undefined ? {} : answer));
      } catch (e) {
        response.writeHead(500, { 'Content-Type': 'text/plain' });
        response.end(String(e.stack || e));
      }
    });
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  try {
    return await withBrowser({ url: pageUrl, readyName }, ({ evaluate }) => body(evaluate, pageUrl));
  } finally {
    pageServer.close();
  }
}

module.exports = { PAGE_HELPERS, monotonicMs, withBrowser, withPage, withTimeout };
