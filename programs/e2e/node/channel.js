'use strict';
// The client side of a remote session in an end-to-end run: the host
// harness (zerr_host) with the plug-in's test module, which reaches padsim
// over its USB socket, listening on the session's channel socket "KVRvc1"
// for the server end in Harvox3. Also what the run checks of the packets
// that crossed the channel (zerr_host's packet log).
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { start, waitForLog } = require('./processes');

// The largest packet the server end writes to a Remote Desktop client.
const MAX_PACKET = 1596;

// Starts the harness for padsim's USB socket; its packet log, the plug-in's
// trace and the harness's errors go to the run's folder (numbered after the
// first instance).
async function startHost(plan, usbSocket, instance) {
  const file = (name, ext) => path.join(plan.folder, instance === 1 ? `${name}.${ext}` : `${name}-${instance}.${ext}`);
  const env = Object.assign({}, process.env, {
    HARVOX_USB_BACKEND: `sim:${usbSocket}`, HARVOX_DEBUG_OUTPUT: file('zerr', 'txt') });
  const packetLog = file('channel', 'log');
  const child = start(plan.zerrHost, [plan.zerrModule, packetLog, String(plan.kvdebug)], file('zerr_host', 'err'),
    plan.folder, env);
  await child.waitLine((l) => l === 'ready', 20000, 'zerr_host ready');
  return { process: child, packetLog };
}

// The packets of the log: { server, length, type, bytes }.
function packets(host) {
  return fs.readFileSync(host.packetLog, 'latin1').split('\n').filter((l) => l.length > 0).map((l) => {
    const [side, length, ...bytes] = l.split(' ');
    return { server: side === 'server', length: Number(length), bytes: bytes.join(' ') };
  });
}

// The device list found the pad over the channel (the driver's setting for
// it in the entry's configuration), and the pad the session side bound is
// the one behind "VirtualChannel".
function checkFoundAtClient(enumerate, driverLog) {
  const entries = enumerate.enumerate || [];
  assert.ok(entries.length === 1 && /^USBPad = 16$/m.test(entries[0].configuration), JSON.stringify(enumerate));
  assert.ok(/found device .*HwHandleName: VirtualChannel$/m.test(fs.readFileSync(driverLog, 'latin1')),
    'the bound pad is not the one behind VirtualChannel');
}

// The server end wrote no packet longer than the channel carries, and the
// dialog's picture crossed it in fragments of exactly that size; then, once
// the page's session ends (endSession, unless it has ended already), the
// server end asks STOP_ACCESS and the plug-in answers it.
async function checkChannel(host, endSession) {
  const sent = packets(host).filter((p) => p.server);
  const longest = Math.max(...sent.map((p) => p.length));
  assert.ok(longest <= MAX_PACKET, `the server end wrote a packet of ${longest} bytes`);
  assert.ok(sent.some((p) => p.length === MAX_PACKET && p.bytes.startsWith('ff')),
    'no fragment of the largest size crossed the channel');
  if (endSession) assert.deepStrictEqual(await endSession(), {});
  await waitForLog(host.packetLog, /^client 3 00 02 01$/gm, 1, 20000);
  const all = packets(host);
  const asked = all.findIndex((p) => p.server && p.bytes === '00 02');
  const answered = all.findIndex((p) => !p.server && p.bytes === '00 02 01');
  assert.ok(asked >= 0 && asked < answered, 'STOP_ACCESS was answered before it was asked');
}

module.exports = { startHost, checkFoundAtClient, checkChannel };
