'use strict';
// The simulated pad of an end-to-end run: padsim on TCP, a pty or its USB
// socket (the service's simulated USB backend), padsim on its USB socket at
// the client of a remote session ("vc": reached through the host harness
// and the channel; "xrdp": through xfreerdp, xrdp and the session worker in
// the xrdp session, xrdp.js), or the scripted simulated module. padsim's stroke starts once the driver has logged that it
// entered its capture state.
const fs = require('fs');
const path = require('path');
const { monotonicMs } = require('../../../connector/testing/node/headless_page');
const { startHost } = require('./channel');
const { startRemoteDesktop } = require('./xrdp');
const { start, stop, waitForLog } = require('./processes');
const picture = require('./picture');
const stroke = require('./stroke');

// padsim's port on TCP (the driver's default pad port).
const PAD_PORT = 1002;

// The driver's log file (KVDEBUGDIR is a folder).
function driverLog(plan) {
  return path.join(plan.folder, 'kvdebug', 'logfile.log');
}

// instance: 1 for the first padsim of the run, 2 for the one started after
// it vanished (its logs get the number).
async function startPad(plan, signature, instance = 1) {
  if (plan.link === 'module') {
    fs.writeFileSync(process.env.HARVOX_SIMPAD, `[Tolvane]\nlcd ${plan.lcd[0]} ${plan.lcd[1]}\n` +
      `extent ${plan.max[0] - 1} ${plan.max[1] - 1}\n` +
      signature.map((s) => `packet 2 ${s.x} ${s.y} ${s.p}\n`).join(''));
    return { play: async () => ({}), stop: async () => {} };
  }
  const file = (name, ext) => path.join(plan.folder, instance === 1 ? `${name}.${ext}` : `${name}-${instance}.${ext}`);
  const dumps = path.join(plan.folder, 'dump');
  fs.mkdirSync(dumps, { recursive: true });
  const strokeFile = path.join(plan.folder, 'stroke.txt');
  fs.writeFileSync(strokeFile, stroke.padsimText(signature));
  const pad = { dumps, shown: null, messageLog: file('padsim', 'log'), wireLog: file('wire', 'log') };
  const args = ['--model', plan.model, '--set', `maxx=${plan.max[0] - 1}`, '--set', `maxy=${plan.max[1] - 1}`,
    '--log', pad.messageLog, '--wire-log', pad.wireLog, '--dump', dumps, ...plan.padsimArgs];
  // The namespace is the test's own: the pad's default port is free.
  const usbSocket = path.join(plan.folder, 'usb.sock');
  const ptyLink = path.join(plan.folder, 'pad-tty');
  if (plan.link === 'tcp') args.push('--tcp', `127.0.0.1:${PAD_PORT}`);
  else if (['vc', 'usb', 'xrdp'].includes(plan.link)) args.push('--usb', usbSocket);
  else args.push('--pty', ptyLink);
  const child = start(plan.padsim, args, path.join(plan.folder, 'padsim.err'), plan.folder);
  await child.waitLine((l) => l.startsWith('ready '), 20000, 'padsim ready');
  if (plan.link === 'vc') pad.host = await startHost(plan, usbSocket, instance);
  if (plan.link === 'xrdp') {
    try {
      pad.road = await startRemoteDesktop(plan, usbSocket);
    } catch (e) {
      await stop(child);
      throw e;
    }
  }
  // round: the number of captures the driver has entered by this one.
  // vanishAfter: padsim (at a remote client: the harness, or with the plan's
  // vanish "disconnect" the client's connection) is killed once that many
  // samples have left.
  pad.play = async (round, vanishAfter = 0) => {
    await waitForLog(driverLog(plan), /entered Capture state/g, round, 60000);
    pad.shown = picture.newestDump(dumps);
    child.stdin.write(`play ${strokeFile}\n`);
    if (vanishAfter > 0) {
      await waitForLog(pad.wireLog, /pen sent/g, vanishAfter, 60000);
      if (pad.host && plan.vanish === 'disconnect') {
        pad.host.process.stdin.write('disconnect\n');
      } else {
        // A pty's name goes first, as an unplugged adapter's does: the
        // driver's attempts to open the port again must not follow the link
        // to a pseudo-terminal of another program that got its number.
        if (plan.link === 'pty') fs.rmSync(ptyLink, { force: true });
        await stop(pad.host ? pad.host.process : child, 'SIGKILL');
      }
      const vanished = monotonicMs();
      if (pad.host) {
        // Once the server end has seen the client go, the pad comes back
        // with a new harness and padsim.
        await waitForLog(driverLog(plan), /the client closed the channel/g, 1, 30000);
        await stop(pad.host.process);
        await stop(child);
      }
      return { vanished };
    }
    return { played: await child.waitLine((l) => l.startsWith('play'), 60000, 'stroke played') };
  };
  pad.stop = async () => {
    if (pad.host) await stop(pad.host.process);
    if (pad.road) await pad.road.stop().catch(() => {});
    await stop(child);
  };
  return pad;
}

module.exports = { PAD_PORT, driverLog, startPad };
