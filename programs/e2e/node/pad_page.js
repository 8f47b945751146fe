'use strict';
// One signature, end to end: a page in headless Chromium, served from its
// own origin on 127.0.0.1, drives Harvox3 on 127.0.0.1:6613 (start,
// enumerate, select, a PadEntryOptions dialog, capture) while a simulated
// pad plays a scripted signature and taps the dialog's OK button. Checked:
// the device's sizes, every sample complete and in order, "OKAction", the
// signature record (written out for the caller), and, with padsim, the
// display's dump against the dialog's picture pixel for pixel.
// Usage: node pad_page.js '<JSON plan>' (defaults in main). The caller
// gives the HARVOX_* settings in the environment; E2E_KEEP names a folder
// that receives the run's files (logs, dumps, settings) at the end.
const assert = require('assert');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { spawn } = require('child_process');
const { PAGE_HELPERS, withPage } = require('../../../connector/testing/node/headless_page');
const picture = require('./picture');
const stroke = require('./stroke');

const PAGE = `<!doctype html><html><head><title>pad</title></head><body><script>
${PAGE_HELPERS}
async function signOnPad(base, plan) {
  const result = { origin: location.origin, samples: [], arrivals: [], infos: [], done: null };
  result.start = await call(base, '/capture/start', {});
  result.enumerate = await call(base, '/capture', { action: 'enumerate' });
  const entry = plan.dev !== undefined ? { dev: plan.dev } : (result.enumerate.enumerate || []).find(
    (e) => e.module === 'Tolvane' && e.configuration.includes(plan.pick));
  if (!entry) return result;
  result.select = await call(base, '/capture', { action: 'select', dev: entry.dev, encrypt: plan.encrypt });
  result.dialog = await call(base, '/capture', { action: 'PadEntryOptions', data: plan.dialog });
  const capturing = fetch(base + '/capture', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO' }) });
  const played = fetch('/play', { method: 'POST' }).then((r) => r.json());
  const answer = await capturing;
  result.status = answer.status;
  if (answer.status !== 200) {
    result.error = await answer.text();
    return result;
  }
  await readChunks(answer, (item, arrived) => {
    if (item.samples) {
      for (const s of item.samples) { result.samples.push(s); result.arrivals.push(arrived); }
    } else if (item.info) {
      result.infos.push(item.info);
    } else {
      result.done = item.done;
    }
  });
  result.play = await played;
  return result;
}
</script></body></html>`;

const SERVICE_PORT = 6613;

function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(); });
      socket.on('error', () => {
        socket.destroy();
        if (Date.now() > deadline) reject(new Error(`nothing listens on port ${port}`));
        else setTimeout(attempt, 100);
      });
    };
    attempt();
  });
}

// A child program whose standard output is read line by line.
function start(program, args, logFile, cwd) {
  const child = spawn(program, args, { cwd, stdio: ['pipe', 'pipe', fs.openSync(logFile, 'a')] });
  child.lines = [];
  child.waiters = [];
  let partial = '';
  child.stdout.on('data', (data) => {
    partial += data.toString();
    let end;
    while ((end = partial.indexOf('\n')) >= 0) {
      const line = partial.slice(0, end);
      partial = partial.slice(end + 1);
      child.lines.push(line);
      child.waiters = child.waiters.filter((w) => !(w.test(line) && (w.resolve(line), true)));
    }
  });
  child.waitLine = (test, ms, what) => new Promise((resolve, reject) => {
    const found = child.lines.find(test);
    if (found !== undefined) return resolve(found);
    const timer = setTimeout(() => reject(new Error(`time-out: ${what}`)), ms);
    child.waiters.push({ test, resolve: (line) => { clearTimeout(timer); resolve(line); } });
  });
  return child;
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

// The driver's log file (KVDEBUGDIR is a folder).
function driverLog(plan) {
  return path.join(plan.folder, 'kvdebug', 'logfile.log');
}

// Waits until the file holds at least count matches of the pattern;
// answers their number.
async function waitForLog(file, pattern, count, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const text = fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '';
    const found = (text.match(pattern) || []).length;
    if (found >= count) return found;
    if (Date.now() > deadline) throw new Error(`time-out: ${pattern} in ${file}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The simulated pad: padsim on a link, or the scripted simulated module.
async function startPad(plan, signature) {
  if (plan.link === 'module') {
    fs.writeFileSync(process.env.HARVOX_SIMPAD, `[Tolvane]\nlcd ${plan.lcd[0]} ${plan.lcd[1]}\n` +
      `extent ${plan.max[0] - 1} ${plan.max[1] - 1}\n` +
      signature.map((s) => `packet 2 ${s.x} ${s.y} ${s.p}\n`).join(''));
    return { play: async () => ({}), stop: async () => {} };
  }
  const dumps = path.join(plan.folder, 'dump');
  fs.mkdirSync(dumps, { recursive: true });
  const strokeFile = path.join(plan.folder, 'stroke.txt');
  fs.writeFileSync(strokeFile, stroke.padsimText(signature));
  const args = ['--model', plan.model, '--set', `maxx=${plan.max[0] - 1}`, '--set', `maxy=${plan.max[1] - 1}`,
    '--log', path.join(plan.folder, 'padsim.log'), '--wire-log', path.join(plan.folder, 'wire.log'),
    '--dump', dumps, ...plan.padsimArgs];
  // The namespace is the test's own: the pad's default port is free.
  if (plan.link === 'tcp') args.push('--tcp', '127.0.0.1:1002');
  else args.push('--pty', path.join(plan.folder, 'pad-tty'));
  const child = start(plan.padsim, args, path.join(plan.folder, 'padsim.err'), plan.folder);
  const ready = await child.waitLine((l) => l.startsWith('ready '), 20000, 'padsim ready');
  const pad = { child, ready, dumps, shown: null, captures: 0 };
  pad.play = async () => {
    // The pen goes down once the driver has entered the capture state.
    pad.captures = await waitForLog(driverLog(plan), /entered Capture state/g, pad.captures + 1, 60000);
    pad.shown = picture.newestDump(dumps);
    child.stdin.write(`play ${strokeFile}\n`);
    return { played: await child.waitLine((l) => l.startsWith('play'), 60000, 'stroke played') };
  };
  pad.stop = () => stop(child);
  return pad;
}

function checkSamples(got, expected) {
  const show = (s) => (s ? `${s.x},${s.y},${s.p}` : 'none');
  for (let i = 0; i < Math.max(got.length, expected.length); i++) {
    const g = got[i], e = expected[i];
    if (!g || !e || g.x !== e.x || g.y !== e.y || g.p !== e.p)
      assert.fail(`sample ${i} of ${got.length} (expected ${expected.length}): got ${show(g)}, expected ${show(e)}`);
  }
}

async function main() {
  const plan = Object.assign({
    link: 'tcp', model: 'STU-540', lcd: [800, 480], max: [9600, 6000], count: 600, pick: '', encrypt: false,
    kvdebug: 3, padsimArgs: [],
  }, JSON.parse(process.argv[2]));
  const signature = stroke.signature(plan.count, plan.max, plan.lcd);
  const bitmap = picture.pattern(plan.lcd[0], plan.lcd[1]);
  const dialog = picture.dialogXml(bitmap, plan.lcd);
  let pad = null;
  let service = null;
  let failed = 0;
  try {
    pad = await startPad(plan, signature);
    // Tablet.ini in the folder: the service's working folder.
    fs.mkdirSync(path.dirname(driverLog(plan)), { recursive: true });
    process.env.KVDEBUG = String(plan.kvdebug);
    process.env.KVDEBUGDIR = path.dirname(driverLog(plan)) + '/';
    service = start(plan.harvox3, ['-server', `port=${SERVICE_PORT}`], path.join(plan.folder, 'harvox3.err'),
      plan.folder);
    await waitForPort(SERVICE_PORT, 30000);
    const result = await withPage(PAGE, 'signOnPad', () => pad.play(),
      (evaluate) => evaluate(`signOnPad('http://127.0.0.1:${SERVICE_PORT}', ${JSON.stringify({ pick: plan.pick, dev: plan.dev, encrypt: plan.encrypt, dialog })})`,
        180000));
    assert.notStrictEqual(result.origin, `http://127.0.0.1:${SERVICE_PORT}`);
    assert.deepStrictEqual(result.start, { start: { version: [1, 0] } });
    assert.ok(result.select, `no Tolvane pad listed: ${JSON.stringify(result.enumerate)}`);
    const info = result.select.select;
    assert.ok(info, JSON.stringify(result.select));
    assert.deepStrictEqual([info.displayWidth, info.displayHeight], plan.lcd);
    assert.deepStrictEqual([info.captureWidth, info.captureHeight], plan.max);
    assert.deepStrictEqual(result.dialog, {});
    assert.strictEqual(result.status, 200, result.error);
    const expected = stroke.expectedOnPage(signature);
    checkSamples(result.samples, expected);
    assert.ok(result.done, 'the stream ended without its last chunk');
    assert.strictEqual(result.done.event, 'OKAction');
    fs.writeFileSync(path.join(plan.folder, 'signature.iso'), Buffer.from(result.done.signature, 'base64'));
    fs.writeFileSync(path.join(plan.folder, 'samples.txt'), result.samples.map((s) => `${s.x} ${s.y} ${s.p}\n`).join(''));
    if (pad.dumps) picture.checkDump(pad.shown, bitmap);
    if (plan.measure) {
      const d = stroke.delays(fs.readFileSync(path.join(plan.folder, 'wire.log'), 'utf8'), expected, result.arrivals);
      assert.strictEqual(d.length, expected.filter((e) => e.from > 0).length, 'samples without a sending time');
      const at = (q) => d[Math.min(d.length - 1, Math.floor(q * d.length))].toFixed(2);
      console.log(`latency ${plan.link} samples ${d.length} lost 0 median ${at(0.5)} p99 ${at(0.99)} max ${at(1)} ms`);
    }
    console.log(`ok ${result.samples.length} samples over ${plan.link}, ${JSON.stringify(result.enumerate)}`);
  } catch (e) {
    failed = 1;
    console.log(`FAILED over ${plan.link}: ${e.stack}`);
  } finally {
    await stop(service);
    if (pad) await pad.stop();
    // For a look afterwards: the run's logs, dumps and settings.
    if (process.env.E2E_KEEP) fs.cpSync(plan.folder, process.env.E2E_KEEP, { recursive: true });
  }
  console.log(`${1 - failed} passed, ${failed} failed`);
  process.exit(failed);
}

main().catch((e) => { console.log(e.stack); process.exit(1); });
