'use strict';
// The example page (docs/example) in headless Chromium, used as a person
// would: scripts/run-padsim runs a simulated pad and the service, and the
// page is clicked through start, list, select and capture while the pad
// signs; OK makes the record. Cases (plan.case):
//   "loopback": the page from the URL that run-padsim prints (its loopback
//     server); first a service port where nothing listens gives the
//     page's "cannot be reached" message, then the page signs and shows
//     the record, and a second capture ends with Cancel.
//   "https": the page served over https from 192.0.2.1, another network
//     namespace joined by a veth pair, with a self-signed certificate the
//     browser is told to accept; the test grants the page the browser's
//     permission to reach loopback, and the page signs.
//   "refused": the same page without that permission, and over plain http:
//     the page shows why the browser refuses; once the permission is
//     granted, a start goes through.
//   "odd": no pad and no service: a stand-in on loopback serves the page
//     and answers its requests with what the service never answers; the
//     page says what is wrong with each answer.
// The page's samples and record go to samples.txt and signature.iso in
// plan.folder for the caller. Usage: node example_page.js '<JSON plan>' with
// case, folder, script (run-padsim), builtTree and example (the page's
// folder); run in a network namespace of the caller's own, as root.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const http = require('http');
const { execFileSync, spawn } = require('child_process');
const { withBrowser, withTimeout } = require('../../../connector/testing/node/headless_page');
const { start, stop, waitForPort } = require('./processes');

const PAGE_HOST = '192.0.2.1';
const HTTPS_PAGE = `https://${PAGE_HOST}:8443/`;
const HTTP_PAGE = `http://${PAGE_HOST}:8001/`;
// Chromium's permission (a DevTools PermissionType) for a page to reach
// 127.0.0.1; "localNetworkAccess" and "localNetwork" are not enough.
const LOOPBACK_PERMISSION = 'loopbackNetwork';
const REFUSED_IN_CONSOLE = 'Permission was denied for this request to access the `loopback` address space';
const INSECURE_IN_CONSOLE = 'The request client is not a secure context and the resource is in more-private address space `loopback`';

// scripts/run-padsim on the built tree, its input a pipe: answers the
// page's URL it printed, sign() and end() (Ctrl-C, answers its exit code).
async function runPadsim(plan) {
  const child = spawn('/bin/bash', [plan.script], {
    cwd: plan.folder, detached: true, stdio: ['pipe', 'ignore', 'pipe'],
    env: { PATH: '/usr/bin:/bin', TMPDIR: plan.folder, HARVOX_BUILT_TREE: plan.builtTree, ASAN_OPTIONS: 'detect_leaks=1' },
  });
  let printed = '';
  child.stderr.on('data', (d) => { printed += d.toString(); });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const script = {
    printed: () => printed,
    sign: () => child.stdin.write('sign\n'),
    end: async () => {
      child.kill('SIGINT');
      const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 60000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
  // Bounded at 120 s, which a loaded machine never reaches.
  const deadline = Date.now() + 120000;
  while (!(printed.includes('Press Enter') && printed.includes('Harvox3 listens on'))) {
    if (Date.now() > deadline || child.exitCode !== null) {
      await script.end();
      throw new Error(`run-padsim did not start:\n${printed}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const url = /Open the example page in a browser: (\S+)/.exec(printed);
  assert.ok(url, printed);
  script.url = url[1];
  return script;
}

// The page's server in a network namespace of its own at 192.0.2.1 (https
// on 8443, http on 8001), joined to this one (192.0.2.2) by a veth pair;
// answers the Chromium flag that accepts its self-signed certificate, and
// stop().
async function pageHost(plan) {
  const key = path.join(plan.folder, 'page.key');
  const cert = path.join(plan.folder, 'page.crt');
  execFileSync('/usr/bin/openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-subj', `/CN=${PAGE_HOST}`, '-addext', `subjectAltName=IP:${PAGE_HOST}`, '-days', '2',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const spki = crypto.createHash('sha256').update(
    new crypto.X509Certificate(fs.readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  const server = start('/usr/bin/unshare', ['-n', process.execPath, path.join(__dirname, 'page_server.js'),
    plan.example, key, cert, '8443', '8001'], path.join(plan.folder, 'page-server.err'), plan.folder);
  await server.waitLine((l) => l === 'ready', 30000, 'the page server');
  const ip = (...args) => execFileSync('/usr/sbin/ip', args);
  ip('link', 'add', 'page0', 'type', 'veth', 'peer', 'name', 'page1', 'netns', String(server.pid));
  ip('addr', 'add', '192.0.2.2/24', 'dev', 'page0');
  ip('link', 'set', 'page0', 'up');
  execFileSync('/usr/bin/nsenter', ['-t', String(server.pid), '-n', '/bin/sh', '-c',
    `ip link set lo up && ip addr add ${PAGE_HOST}/24 dev page1 && ip link set page1 up`]);
  await waitForPort(8443, 30000, PAGE_HOST);
  return { flag: `--ignore-certificate-errors-spki-list=${spki}`, stop: () => stop(server) };
}

const text = (page, id) => page.evaluate(`document.getElementById('${id}').textContent`, 10000);

// Clicks the button and waits until the page is in the state or shows a
// message; answers the message.
async function click(page, id, state) {
  await page.evaluate(`document.getElementById('${id}').click()`, 10000);
  await page.waitFor(`document.body.dataset.state === '${state}' || document.getElementById('message').textContent !== ''`,
    120000, `${id}: the state ${state}`);
  return text(page, 'message');
}

async function step(page, id, state) {
  const message = await click(page, id, state);
  assert.strictEqual(message, '', `${id}: ${message}`);
}

// Signs on the pad until the page has drawn samples: the capture may not
// have reached the pad at the first "sign".
async function signUntilDrawn(page, script) {
  for (let round = 0; round < 12; round++) {
    script.sign();
    try {
      await page.waitFor('signing.samples.length > 0', 5000, 'samples');
      return;
    } catch (e) {
      // Not yet capturing: sign again.
    }
  }
  throw new Error(`no sample reached the page:\n${script.printed()}`);
}

// The canvas's pixels with ink.
const INKED = `(() => {
  const canvas = document.getElementById('ink');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let inked = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
  return inked;
})()`;

// Start, list, select, capture while the pad signs, OK: the strokes are
// on the canvas before OK, and the record shown is the one the page made
// of its samples; both go to the folder. With cancelToo a second capture
// ends with Cancel: no record.
async function sign(page, script, plan, cancelToo) {
  await step(page, 'start', 'session');
  await step(page, 'list', 'listed');
  assert.match(await page.evaluate(`document.getElementById('pads').options[0].text`, 10000), /STU-540/);
  await step(page, 'select', 'selected');
  await step(page, 'capture', 'capturing');
  await signUntilDrawn(page, script);
  // The stroke is over once the pen is up after ink.
  await page.waitFor('signing.samples.some((s) => s[2] > 0) && signing.last[2] === 0', 60000, 'the pen up');
  assert.match(await text(page, 'status'), /^Capturing: \d+ samples, pen up\./);
  const inked = await page.evaluate(INKED, 10000);
  assert.ok(inked > 200, `${inked} pixels with ink`);
  await step(page, 'ok', 'selected');
  await page.waitFor(`!document.getElementById('record').hidden || document.getElementById('message').textContent !== ''`,
    60000, 'the record');
  assert.strictEqual(await text(page, 'message'), '');
  const shown = await page.evaluate(`({ size: document.getElementById('record-size').textContent,
    base64: document.getElementById('record-base64').value, samples: signing.samples })`, 10000);
  const record = Buffer.from(shown.base64, 'base64');
  assert.ok(record.length > 0);
  assert.strictEqual(shown.size, String(record.length));
  fs.writeFileSync(path.join(plan.folder, 'signature.iso'), record);
  fs.writeFileSync(path.join(plan.folder, 'samples.txt'), shown.samples.map((s) => `${s[0]} ${s[1]} ${s[2]}\n`).join(''));
  console.log(`signed: ${shown.samples.length} samples, ${inked} pixels with ink, a record of ${record.length} bytes`);
  if (!cancelToo) return;
  await step(page, 'capture', 'capturing');
  assert.ok(await page.evaluate(`document.getElementById('record').hidden`, 10000));
  await signUntilDrawn(page, script);
  await step(page, 'cancel', 'selected');
  assert.strictEqual(await text(page, 'status'), 'The capture ended with "cancel", without a record. Capture again.');
  assert.strictEqual(await page.evaluate(INKED, 10000), 0);
}

async function loopback(plan, script) {
  assert.match(script.url, /^http:\/\/127\.0\.0\.1:8613\/$/);
  await withBrowser({ url: script.url, readyName: 'setState' }, async (page) => {
    await page.evaluate(`document.getElementById('service').value = 'http://127.0.0.1:9'`, 10000);
    assert.strictEqual(await click(page, 'start', 'session'),
      'The capture service at http://127.0.0.1:9 cannot be reached. Is it running? scripts/run-padsim or ' +
      'scripts/run-server starts it; the browser\'s console may tell more.');
    await page.evaluate(`document.getElementById('service').value = 'http://127.0.0.1:6613'`, 10000);
    await sign(page, script, plan, true);
  });
}

async function https(plan, script, host) {
  const flags = [host.flag];
  await withBrowser({ readyName: 'setState', flags }, async (page) => {
    await page.devtools.send('Browser.grantPermissions', { origin: HTTPS_PAGE.slice(0, -1), permissions: [LOOPBACK_PERMISSION] });
    await page.navigate(HTTPS_PAGE);
    assert.ok(await page.evaluate('window.isSecureContext', 10000));
    await sign(page, script, plan, false);
    console.log(`the https page needed: ${flags.join(' ')}; Browser.grantPermissions ${LOOPBACK_PERMISSION}`);
  });
}

async function refused(plan, script, host) {
  await withBrowser({ url: HTTP_PAGE, readyName: 'setState', flags: [host.flag] }, async (page) => {
    // Plain http from elsewhere: the page says so as it loads, and a start
    // fails the same way.
    const insecure = `The browser does not let this page reach the capture service at http://127.0.0.1:6613: ` +
      `the page comes from ${HTTP_PAGE.slice(0, -1)}, which is not a secure context. ` +
      'Serve it over https, or from this computer (http://127.0.0.1 or http://localhost).';
    await page.waitFor(`document.getElementById('message').textContent !== ''`, 30000, 'the message');
    assert.strictEqual(await text(page, 'message'), insecure);
    assert.strictEqual(await click(page, 'start', 'session'), insecure);
    // https without the permission: the note before, the message after.
    await page.navigate(HTTPS_PAGE);
    await page.waitFor(`document.getElementById('note').textContent !== ''`, 30000, 'the note');
    assert.match(await text(page, 'note'), /^When you start the session, the browser asks whether this page may reach apps/);
    assert.strictEqual(await click(page, 'start', 'session'),
      'The browser refused this page access to the capture service at http://127.0.0.1:6613: the permission to ' +
      'reach apps and services on this device (local network access) is denied. Allow it in the site settings ' +
      '(the icon left of the address) and try again.');
    // The browser has asked: the note that it will ask is gone.
    assert.strictEqual(await text(page, 'note'), '');
    // Granted afterwards, as in the site settings: the next start goes through.
    await page.devtools.send('Browser.grantPermissions', { origin: HTTPS_PAGE.slice(0, -1), permissions: [LOOPBACK_PERMISSION] });
    await step(page, 'start', 'session');
    for (const seen of [INSECURE_IN_CONSOLE, REFUSED_IN_CONSOLE]) {
      assert.ok(page.messages.some((m) => m.includes(seen)), `"${seen}" not in ${JSON.stringify(page.messages)}`);
    }
    console.log(`the browser said: ${page.messages.filter((m) => m.includes('address space')).join(' | ')}`);
  });
}

// The stand-in: serves the page's files and answers each request with the
// text that answers[path or action] holds (a function: writes the answer
// itself); answers stop().
async function standIn(plan, answers) {
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (d) => { body += d; });
    request.on('end', () => {
      if (request.method === 'GET') {
        const name = { '/': 'index.html', '/example.js': 'example.js' }[new URL(request.url, 'http://page').pathname];
        response.writeHead(name ? 200 : 404, { 'Content-Type': name === 'example.js' ? 'text/javascript' : 'text/html' });
        response.end(name ? fs.readFileSync(path.join(plan.example, name)) : '');
        return;
      }
      const answer = answers[request.url === '/capture' ? JSON.parse(body).action : request.url];
      if (typeof answer === 'function') {
        answer(response);
        return;
      }
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

async function odd(plan) {
  const answers = { '/capture/start': '{}' };
  const host = await standIn(plan, answers);
  try {
    await withBrowser({ url: `${host.base}/?service=${host.base}`, readyName: 'setState' }, async (page) => {
      // Clicks the button and waits for the page's message.
      const says = async (id, message, what) => {
        await page.evaluate(`document.getElementById('${id}').click()`, 10000);
        await page.waitFor(`document.getElementById('message').textContent !== ''`, 30000, what);
        assert.strictEqual(await text(page, 'message'), message, what);
      };
      await says('start', 'The service answered /capture/start without the object "start": {}', 'no "start"');
      answers['/capture/start'] = '{"start":{"version":[1,0]}}';
      answers.enumerate = '{"enumerate":{"dev":0}}';
      await step(page, 'start', 'session');
      await says('list', 'The service answered /capture without the list "enumerate": {"enumerate":{"dev":0}}',
        'no list');
      answers.enumerate = '{"enumerate":[{"dev":0,"model":"STU-540","name":"pad","manufacturer":"maker"}]}';
      answers.select = '{"select":{"captureWidth":1000,"captureHeight":500,"pressureLevels":512,"deviceName":"pad"}}';
      await step(page, 'list', 'listed');
      await step(page, 'select', 'selected');
      const streams = [
        ['zz0002{}', 'The capture stream is not made of items.'],
        ['-00001{}', 'The capture stream is not made of items.'],
        ['000005hello', 'The capture stream holds an item that is not a JSON object: hello'],
        ['000004null', 'The capture stream holds an item that is not a JSON object: null'],
        ['00ffff{"samples":', 'The capture stream ended in the middle of an item.'],
        ['00002d{"samples":[{"x":0,"y":480,"p":1023,"t":20}]}', 'The capture stream ended without its final event.'],
      ];
      for (const [stream, message] of streams) {
        answers.capture = (response) => {
          response.writeHead(200, { 'Content-Type': 'application/json' });
          response.end(stream);
        };
        await says('capture', message, stream);
        assert.strictEqual(await page.evaluate('document.body.dataset.state', 10000), 'selected', stream);
      }
      answers.capture = (response) => {
        response.writeHead(500, { 'Content-Type': 'text/plain' });
        response.end('x'.repeat(100000));
      };
      await says('capture', `The service answered /capture with HTTP 500: ${'x'.repeat(200)}...`, 'a long error');
    });
  } finally {
    host.stop();
  }
}

async function main() {
  const plan = JSON.parse(process.argv[2]);
  let script = null;
  let host = null;
  let failed = 0;
  try {
    if (plan.case === 'odd') {
      await odd(plan);
    } else {
      if (plan.case !== 'loopback') host = await pageHost(plan);
      script = await runPadsim(plan);
      if (plan.case === 'loopback') await loopback(plan, script);
      else if (plan.case === 'https') await https(plan, script, host);
      else await refused(plan, script, host);
      const code = await withTimeout(script.end(), 90000, 'run-padsim ends');
      script = null;
      assert.strictEqual(code, 0);
    }
    console.log(`ok the example page, ${plan.case}`);
  } catch (e) {
    failed = 1;
    console.log(`FAILED the example page, ${plan.case}: ${e.stack}`);
    if (script) console.log(script.printed());
  } finally {
    if (script) await script.end();
    if (host) await host.stop();
  }
  console.log(`${1 - failed} passed, ${failed} failed`);
  process.exit(failed);
}

main().catch((e) => { console.log(e.stack); process.exit(1); });
