'use strict';
// One signature, end to end: a page in headless Chromium, served from its
// own origin on 127.0.0.1, drives Harvox3 on 127.0.0.1:6613 (start,
// enumerate, select, a PadEntryOptions dialog, capture) while a simulated
// pad plays a scripted signature and taps the dialog's OK button. Checked:
// the device's sizes, every sample complete and in order, "OKAction", the
// signature record (written out for the caller), with padsim the display's
// dump against the dialog's picture pixel for pixel, and as the plan asks
// the encrypted pad link, the page's own session encryption (no key
// material in any log of the chain), a pad that vanishes mid-capture and
// comes back, the delay of each sample (measure) or the service's CPU time
// while the selected pad idles after the capture (idleMs). Usage: node
// pad_page.js '<JSON plan>' (defaults in main). The caller gives the
// HARVOX_* settings in the environment; E2E_KEEP names a folder that
// receives the run's files (logs, dumps, settings) at the end.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { PAGE_HELPERS, withPage } = require('../../../connector/testing/node/headless_page');
const { PAGE_SESSION } = require('./page_session');
const { waitForPort, start, stop, holdings, cpuTime, connectionsTo } = require('./processes');
const { PAD_PORT, driverLog, startPad } = require('./pad');
const channel = require('./channel');
const checks = require('./checks');
const picture = require('./picture');
const stroke = require('./stroke');
const xrdp = require('./xrdp');

const PAGE = `<!doctype html><html><head><title>pad</title></head><body><script>
${PAGE_HELPERS}
${PAGE_SESSION}
// The session of the page: plain, or encrypted in plan.session's encoding.
let session = null;
async function signOnPad(base, plan) {
  const result = { origin: location.origin };
  session = plan.session ? await encryptedSession(base, plan.session) : await plainSession(base);
  result.start = session.start;
  result.material = session.material;
  result.enumerate = await session.call('/capture', { action: 'enumerate' });
  const entry = plan.dev !== undefined ? { dev: plan.dev } : (result.enumerate.enumerate || []).find(
    (e) => e.module === 'Tolvane' && e.configuration.includes(plan.pick));
  if (!entry) return result;
  result.select = await session.call('/capture', { action: 'select', dev: entry.dev, encrypt: plan.encrypt });
  result.dialog = await session.call('/capture', { action: 'PadEntryOptions', data: plan.dialog });
  result.capture = await captureOnce();
  return result;
}
// One capture while the page's server plays the stroke on the pad.
async function captureOnce() {
  // The page's clock against the machine's, before and after.
  const capture = { samples: [], arrivals: [], infos: [], done: null, clock: [await monotonicOffset()] };
  const capturing = session.capture({ action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO' });
  const played = fetch('/play', { method: 'POST' }).then((r) => r.json());
  const answer = await capturing;
  capture.status = answer.status;
  if (answer.status !== 200) {
    capture.error = await answer.text();
  } else {
    await session.items(answer, (item, arrived) => {
      if (item.samples) {
        for (const s of item.samples) { capture.samples.push(s); capture.arrivals.push(arrived); }
      } else if (item.info) {
        capture.infos.push(item.info);
      } else {
        capture.done = item.done;
      }
    }).catch((e) => { capture.error = String(e); });
  }
  capture.ended = performance.now();
  capture.play = await played;
  capture.clock.push(await monotonicOffset());
  return capture;
}
</script></body></html>`;

const SERVICE_PORT = 6613;

// The driver's device list shows the one pad with the texts expected (the
// pad access layer puts "Driver = Tolvane" before its configuration).
function checkListed(entries, listed) {
  const pads = (entries || []).filter((e) => e.module === 'Tolvane');
  assert.strictEqual(pads.length, 1, JSON.stringify(entries));
  const { manufacturer, model, name, configuration } = pads[0];
  assert.deepStrictEqual({ manufacturer, model, name, configuration }, listed);
}

// The service's CPU time over ms milliseconds while the pad stays selected
// and nobody asks anything of it, after a second to settle; over TCP the
// pad's one connection must stay the same all the while.
async function idleCost(pid, link, ms) {
  const pause = (t) => new Promise((resolve) => setTimeout(resolve, t));
  await pause(1000);
  const connection = link === 'tcp' ? connectionsTo(pid, PAD_PORT) : [];
  if (link === 'tcp') assert.strictEqual(connection.length, 1, 'the pad is not connected');
  const before = cpuTime(pid);
  await pause(ms);
  const after = cpuTime(pid);
  if (link === 'tcp') assert.deepStrictEqual(connectionsTo(pid, PAD_PORT), connection, 'the pad connected anew');
  return `idle ${link} ${ms} ms cpu ${(after.statMs - before.statMs).toFixed(0)} ms threads ` +
    `${(after.threadsMs - before.threadsMs).toFixed(2)} ms`;
}

// A capture that ran to the tap on OK with every sample.
function checkWholeCapture(capture, expected) {
  assert.strictEqual(capture.status, 200, capture.error);
  checks.checkSamples(capture.samples, expected);
  assert.ok(capture.done, `the stream ended without its last chunk: ${capture.error}`);
  assert.strictEqual(capture.done.event, 'OKAction');
}

async function main() {
  const plan = Object.assign({
    link: 'tcp', model: 'STU-540', lcd: [800, 480], max: [9600, 6000], count: 600, pick: '', encrypt: false,
    session: null, serverKeys: [], kvdebug: 3, vanish: false, padsimArgs: [], listed: null,
  }, JSON.parse(process.argv[2]));
  const signature = stroke.signature(plan.count, plan.max, plan.lcd);
  const expected = stroke.expectedOnPage(signature);
  const bitmap = picture.pattern(plan.lcd[0], plan.lcd[1]);
  const dialog = picture.dialogXml(bitmap, plan.lcd);
  let pad = null;
  let service = null;
  let failed = 0;
  try {
    pad = await startPad(plan, signature);
    fs.mkdirSync(path.dirname(driverLog(plan)), { recursive: true });
    process.env.KVDEBUG = String(plan.kvdebug);
    process.env.KVDEBUGDIR = path.dirname(driverLog(plan)) + '/';
    // Over xrdp the pad is the session worker's, which writes the driver's
    // log; the service passes the page's requests to it.
    const serverKeys = plan.link === 'xrdp' ? [...plan.serverKeys, `forward=${xrdp.SESSION}`] : plan.serverKeys;
    if (plan.link === 'xrdp') process.env.KVDEBUGDIR = path.join(plan.folder, 'kvdebug-service') + '/';
    // Tablet.ini in the folder: the service's working folder.
    service = start(plan.harvox3, ['-server', [`port=${SERVICE_PORT}`, ...serverKeys].join(';')],
      path.join(plan.folder, 'harvox3.err'), plan.folder);
    await waitForPort(SERVICE_PORT, 30000);
    // What the service holds when idle, once the port probe's connection
    // has gone.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const idle = holdings(service.pid, SERVICE_PORT);
    // The page's server plays the stroke of each capture; with a vanishing
    // pad the first round kills padsim after 100 samples.
    let round = 0;
    const play = (request) => {
      if (request.url !== '/play') return { unknown: request.url };
      round += 1;
      return pad.play(round, plan.vanish && round === 1 ? 100 : 0);
    };
    await withPage(PAGE, 'signOnPad', play, async (evaluate) => {
      const result = await evaluate(`signOnPad('http://127.0.0.1:${SERVICE_PORT}', ${JSON.stringify(
        { pick: plan.pick, dev: plan.dev, encrypt: plan.encrypt, session: plan.session, dialog })})`, 180000);
      assert.notStrictEqual(result.origin, `http://127.0.0.1:${SERVICE_PORT}`);
      // An encrypted session's start also answers the service's public value.
      assert.deepStrictEqual(result.start, { start: Object.assign({ version: [1, 0] },
        plan.session ? { B: result.start.start.B } : {}) });
      assert.ok(result.select, `no Tolvane pad listed: ${JSON.stringify(result.enumerate)}`);
      if (plan.listed) checkListed(result.enumerate.enumerate, plan.listed);
      const info = result.select.select;
      assert.ok(info, JSON.stringify(result.select));
      assert.deepStrictEqual([info.displayWidth, info.displayHeight], plan.lcd);
      assert.deepStrictEqual([info.captureWidth, info.captureHeight], plan.max);
      assert.deepStrictEqual(result.dialog, {});
      let capture = result.capture;
      if (plan.vanish) {
        // The stream ends within 10 s of the pad's end, after a beginning
        // of the signature; the service serves the next capture on the pad
        // that is back, and once the session ends it holds what it held
        // before it.
        assert.ok(capture.play.vanished, JSON.stringify(capture.play));
        const took = capture.ended + stroke.pageClock(capture.clock).offset - capture.play.vanished;
        assert.ok(took < 10000, `the stream ended ${took} ms after the pad vanished`);
        checks.checkSamples(capture.samples, expected, true);
        console.log(`the vanished pad ended the stream after ${took.toFixed(0)} ms with ${capture.samples.length} ` +
          `samples: ${JSON.stringify(capture.done || capture.error || capture.infos)}`);
        pad = await startPad(plan, signature, 2);
        capture = await evaluate('captureOnce()', 180000);
        checkWholeCapture(capture, expected);
        assert.deepStrictEqual(await evaluate(`call('http://127.0.0.1:${SERVICE_PORT}', '/capture/stop', {})`, 30000), {});
        const settled = (h) => h.threads <= idle.threads && h.descriptors.length <= idle.descriptors.length &&
          h.children === 0;
        // Bounded at 30 s, which a loaded machine never reaches.
        let after = holdings(service.pid, SERVICE_PORT);
        for (let i = 0; i < 300 && !settled(after); i++) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          after = holdings(service.pid, SERVICE_PORT);
        }
        assert.ok(settled(after), `idle ${JSON.stringify(idle)}, after ${JSON.stringify(after)}`);
      } else {
        checkWholeCapture(capture, expected);
      }
      if (pad.host || pad.road) channel.checkFoundAtClient(result.enumerate, driverLog(plan));
      if (pad.host) {
        await channel.checkChannel(pad.host, plan.vanish ? null
          : () => evaluate(`call('http://127.0.0.1:${SERVICE_PORT}', '/capture/stop', {})`, 30000));
      }
      fs.writeFileSync(path.join(plan.folder, 'signature.iso'), Buffer.from(capture.done.signature, 'base64'));
      fs.writeFileSync(path.join(plan.folder, 'samples.txt'),
        capture.samples.map((s) => `${s.x} ${s.y} ${s.p}\n`).join(''));
      // A pad that answers late may show the dialog only after the driver
      // entered the capture: then it is the first image the pad showed.
      if (pad.dumps) picture.checkDump(pad.shown || picture.firstDump(pad.dumps), bitmap);
      if (pad.road) {
        // Over xrdp the dialog's picture is one of the largest messages.
        const coded = /^image mode=\d+ coded=(\d+)/m.exec(fs.readFileSync(pad.messageLog, 'latin1'));
        assert.ok(coded && Number(coded[1]) >= 100000, `the dialog's image was ${coded ? coded[1] : 'not'} sent`);
      }
      // The chain's logs: the driver's, the service's two streams, the
      // event log.
      fs.writeFileSync(path.join(plan.folder, 'harvox3.out'), service.lines.join('\n'));
      const logs = [driverLog(plan), ...['harvox3.err', 'harvox3.out', 'events.log'].map((f) => path.join(plan.folder, f))];
      if (plan.encrypt) checks.checkKeyNowhere(checks.checkEncryptedLink(pad), logs);
      if (plan.session) {
        for (const value of Object.values(result.material)) checks.checkKeyNowhere(value, logs);
      }
      if (plan.idleMs) console.log(await idleCost(service.pid, plan.link, plan.idleMs));
      if (plan.measure) {
        const clock = stroke.pageClock(capture.clock);
        const stamped = stroke.stamps(fs.readFileSync(pad.wireLog, 'utf8'), expected, capture.arrivals, clock.offset);
        const d = stroke.delays(stamped, clock.bound);
        assert.strictEqual(d.length, expected.filter((e) => e.from > 0).length, 'samples without a sending time');
        // Each delay is known within the bound of the page's clock: below
        // it only "≤" the bound.
        const at = (q) => stroke.shown(d[Math.min(d.length - 1, Math.floor(q * d.length))], clock.bound);
        console.log(`latency ${plan.link} samples ${d.length} lost 0 bound ${clock.bound.toFixed(3)} ` +
          `median ${at(0.5)} p99 ${at(0.99)} max ${at(1)} ms`);
        // Every delay and the bound, for figures over several runs.
        console.log(`delays ${plan.link} bound ${clock.bound.toFixed(3)} ${d.map((v) => v.toFixed(3)).join(' ')}`);
        // Each sample's times, for a look at where its delay went.
        if (process.env.HARVOX_PEN_STAMPS) {
          fs.writeFileSync(process.env.HARVOX_PEN_STAMPS,
            stamped.map((s) => `${s.sample} ${s.sent.toFixed(3)} ${s.read.toFixed(3)}\n`).join(''));
        }
      }
      console.log(`ok ${capture.samples.length} samples over ${plan.link}, ${JSON.stringify(result.enumerate)}`);
    });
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
