'use strict';
// The remote-desktop road with real programs, in the run's own network and
// mount namespace (the caller's: nothing here reaches the host's files or
// settings), from a build tree anywhere (what lies in /tmp is brought back
// into the namespace's own /tmp): xrdp and xrdp-sesman with configurations of the run; a
// throwaway user with a password, in copies of /etc/passwd, shadow and group
// mounted over them; Xorg with xorgxrdp as the session's X server; Xvfb with
// xfreerdp, which loads the plug-in's test module as the add-in of
// "/vc:harvox" from FreeRDP's folder (an overlay) and reaches padsim over its
// USB socket; and the session worker Harvox3Session, which the session's
// window-manager script starts as the session's user, after channel_burst
// has asked the client's status BURST times back to back through the
// session's channel (every answer must come). Every program is
// stopped by its process id, and every wait is bounded.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { keptInTmp } = require('./kept_in_tmp');
const { start, stop, waitForLog } = require('./processes');

// The session's user, and its session number (its user id plus 1), which
// the service's "forward" names.
const USER = { name: 'harvoxrd', id: 4242, password: 'signing-desk' };
const SESSION = USER.id + 1;
// FreeRDP 2's add-in folder, and the add-in of /vc:harvox.
const LIBRARIES = '/usr/lib/x86_64-linux-gnu';
const ADD_IN = 'freerdp2/libharvox-client.so';
const REPOSITORY = path.resolve(__dirname, '..', '..', '..');
// The Xvfb display of the client (the namespace's /tmp is its own).
const CLIENT_DISPLAY = ':1';
const WAIT = 60000;
const BURST = 20;

function run(program, args) {
  execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// The sanitizer runtime that a module of a sanitizer build needs in a
// program built without one (xfreerdp): preloaded, or none.
function sanitizerPreload(module) {
  const libraries = execFileSync('ldd', [module], { encoding: 'utf8' });
  const asan = /^\s*libasan\.so\S*\s+=>\s+(\S+)/m.exec(libraries);
  return asan ? asan[1] : '';
}

// What the run needs of the host's /tmp, which the namespace replaces with
// its own: the checkout, the run's folder, the programs and modules of the
// plan (the build tree, wherever it was configured) and what TMPDIR and the
// HARVOX_* and E2E_* settings name.
function neededInTmp(plan, env) {
  const named = [REPOSITORY, plan.folder];
  for (const value of Object.values(plan)) if (typeof value === 'string') named.push(value);
  for (const [name, value] of Object.entries(env)) {
    if (/^(HARVOX_|E2E_|TMPDIR$)/.test(name) && value) named.push(...value.split(':'));
  }
  return keptInTmp(named);
}

// The user in copies of the account files, mounted over the host's.
function addUser(folder) {
  const hash = execFileSync('openssl', ['passwd', '-6', USER.password], { encoding: 'utf8' }).trim();
  const home = path.join(folder, 'home');
  fs.mkdirSync(home);
  fs.chownSync(home, USER.id, USER.id);
  const lines = {
    passwd: `${USER.name}:x:${USER.id}:${USER.id}::${home}:/bin/sh\n`,
    shadow: `${USER.name}:${hash}:19000:0:99999:7:::\n`,
    group: `${USER.name}:x:${USER.id}:\n`,
  };
  for (const [name, line] of Object.entries(lines)) {
    const copy = path.join(folder, `etc-${name}`);
    fs.writeFileSync(copy, fs.readFileSync(`/etc/${name}`, 'latin1') + line, { mode: name === 'shadow' ? 0o600 : 0o644 });
    run('mount', ['--bind', copy, `/etc/${name}`]);
  }
  return home;
}

// xrdp's and sesman's configurations: Debian's, with their logs in the
// run's folder, the channel let through, and the session's window manager
// the run's script.
function configureXrdp(folder, sessionScript) {
  const etc = path.join(folder, 'etc-xrdp');
  fs.cpSync('/etc/xrdp', etc, { recursive: true, verbatimSymlinks: true });
  const edit = (name, replacements) => {
    let text = fs.readFileSync(path.join(etc, name), 'utf8');
    for (const [pattern, value] of replacements) text = text.replace(pattern, value);
    fs.writeFileSync(path.join(etc, name), text);
  };
  edit('xrdp.ini', [
    [/^port=.*$/m, 'port=tcp://.:3389'], [/^LogFile=.*$/m, `LogFile=${folder}/xrdp.log`],
    [/^LogLevel=.*$/m, 'LogLevel=DEBUG'], [/^EnableSyslog=.*$/m, 'EnableSyslog=false'],
    [/^\[Channels\]$/m, '[Channels]\nKVRvc1=true'],
  ]);
  edit('sesman.ini', [
    [/^LogFile=.*$/m, `LogFile=${folder}/sesman.log`], [/^EnableSyslog=.*$/gm, 'EnableSyslog=false'],
    [/^EnableUserWindowManager=.*$/m, 'EnableUserWindowManager=false'],
    [/^DefaultWindowManager=.*$/m, `DefaultWindowManager=${sessionScript}`],
  ]);
  run('mount', ['--bind', etc, '/etc/xrdp']);
}

// The script that sesman starts as the session's window manager: the
// session worker, in the session's environment and the run's settings; the
// session lasts as long as the worker.
function writeSessionScript(plan, home) {
  const script = path.join(plan.folder, 'session.sh');
  const settings = {
    HARVOX_PIPE_DIR: process.env.HARVOX_PIPE_DIR,
    HARVOX_RUN_DIR: path.join(home, 'run'),
    HARVOX_REGISTRY_DIR: path.join(home, 'registry'),
    HARVOX_EVENT_LOG: path.join(plan.folder, 'worker-events.log'),
    HARVOX_MODULE_DIR: process.env.HARVOX_MODULE_DIR,
    HARVOX_PAD_GROUP: String(USER.id),
    HARVOX_TEST_NETWORK: process.env.HARVOX_TEST_NETWORK || '',
    ASAN_OPTIONS: process.env.ASAN_OPTIONS || '',
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || '',
    KVDEBUG: String(plan.kvdebug),
    KVDEBUGDIR: path.join(plan.folder, 'kvdebug') + '/',
  };
  const exports = Object.entries(settings).map(([k, v]) => `export ${k}='${v}'`).join('\n');
  fs.writeFileSync(script, `#!/bin/sh
# The xrdp session of the run: the session worker, as the session's user.
${exports}
env > ${home}/session.env
cd ${home}
${plan.channelBurst} ${BURST} > ${plan.folder}/burst.out 2>&1
echo $$ > ${home}/worker.pid
exec ${plan.harvox3Session} -d >> ${plan.folder}/worker.err 2>&1
`, { mode: 0o755 });
  return script;
}

// The road, up to the session worker running inside the xrdp session with
// the client's channel open; usbSocket: padsim's. Answers { stop }.
async function startRemoteDesktop(plan, usbSocket) {
  const { folder } = plan;
  const started = [];
  // Torn down by process id, the last started first; a program given a
  // grace ends on its own within it (xfreerdp once the session it shows has
  // ended), else it is stopped too.
  const road = {
    stop: async () => {
      for (const child of started.reverse()) {
        if (child.grace) await Promise.race([child.exited, new Promise((resolve) => setTimeout(resolve, child.grace))]);
        await stop(child).catch(() => {});
      }
    },
  };
  try {
    fs.chmodSync(folder, 0o755);
    fs.chmodSync(process.env.HARVOX_PIPE_DIR, 0o1777);
    // The namespace's own /run (xrdp's sockets and pids) and /tmp (the X
    // displays' sockets and locks); the run's folder stays where it is.
    run('mount', ['-t', 'tmpfs', '-o', 'mode=0755', 'tmpfs', '/run']);
    fs.mkdirSync('/run/xrdp/sockdir', { recursive: true, mode: 0o3777 });
    fs.chmodSync('/run/xrdp/sockdir', 0o3777);
    fs.mkdirSync('/run/host-tmp');
    const kept = neededInTmp(plan, process.env).map((entry) => [entry, fs.statSync(entry).isDirectory()]);
    run('mount', ['--rbind', '/tmp', '/run/host-tmp']);
    run('mount', ['-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', '/tmp']);
    // What the run needs from the host's /tmp stays where it is.
    for (const [entry, folderEntry] of kept) {
      if (folderEntry) fs.mkdirSync(entry);
      else fs.writeFileSync(entry, '');
      run('mount', ['--rbind', path.join('/run/host-tmp', path.basename(entry)), entry]);
    }
    // FreeRDP's add-in folder: the test module as the add-in of /vc:harvox.
    for (const sub of ['upper/freerdp2', 'work']) fs.mkdirSync(path.join('/run/freerdp', sub), { recursive: true });
    fs.symlinkSync(plan.zerrModule, path.join('/run/freerdp/upper', ADD_IN));
    run('mount', ['-t', 'overlay', 'overlay', '-o',
      `lowerdir=${LIBRARIES},upperdir=/run/freerdp/upper,workdir=/run/freerdp/work`, LIBRARIES]);

    const home = addUser(folder);
    for (const sub of ['kvdebug', path.join('home', 'run'), path.join('home', 'registry')]) {
      fs.mkdirSync(path.join(folder, sub), { recursive: true });
      fs.chownSync(path.join(folder, sub), USER.id, USER.id);
    }
    // The worker's logs, in the run's folder, are the session user's.
    for (const name of ['worker.err', 'worker-events.log', 'burst.out']) {
      fs.writeFileSync(path.join(folder, name), '');
      fs.chownSync(path.join(folder, name), USER.id, USER.id);
    }
    fs.copyFileSync(path.join(folder, 'Tablet.ini'), path.join(home, 'Tablet.ini'));
    configureXrdp(folder, writeSessionScript(plan, home));

    started.push(start('/usr/sbin/xrdp-sesman', ['--nodaemon'], path.join(folder, 'sesman.err'), folder));
    await waitForLog(path.join(folder, 'sesman.log'), /starting xrdp-sesman/g, 1, WAIT);
    started.push(start('/usr/sbin/xrdp', ['--nodaemon'], path.join(folder, 'xrdp.err'), folder));
    await waitForLog(path.join(folder, 'xrdp.log'), /listening to port 3389/g, 1, WAIT);
    started.push(start('/usr/bin/Xvfb', [CLIENT_DISPLAY, '-nolisten', 'tcp', '-screen', '0', '1024x768x24'],
      path.join(folder, 'xvfb.err'), folder));
    const xSocket = `/tmp/.X11-unix/X${CLIENT_DISPLAY.slice(1)}`;
    await waitFor(() => fs.existsSync(xSocket), WAIT, xSocket);

    const preload = sanitizerPreload(plan.zerrModule);
    const env = Object.assign({}, process.env, {
      DISPLAY: CLIENT_DISPLAY, HARVOX_USB_BACKEND: `sim:${usbSocket}`,
      // The test module's libraries: the build's, which its run path names
      // relative to the build's folders only.
      LD_LIBRARY_PATH: process.env.HARVOX_MODULE_DIR,
      HARVOX_DEBUG_OUTPUT: path.join(folder, 'zerr.txt'),
      // FreeRDP leaves its own allocations to the end of the process.
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:detect_leaks=0`,
    }, preload ? { LD_PRELOAD: preload } : {});
    const client = start('/usr/bin/xfreerdp', ['/v:127.0.0.1:3389', `/u:${USER.name}`, `/p:${USER.password}`,
      '/cert:ignore', '/vc:harvox', '-wallpaper'], path.join(folder, 'xfreerdp.err'), folder, env);
    client.grace = 20000;
    started.push(client);
    await waitForLog(path.join(folder, 'sesman.log'), /Session started successfully/g, 1, WAIT);
    await waitForLog(path.join(home, 'worker.pid'), /\d+/g, 1, WAIT);
    // The worker ends the session: it goes first.
    const workerPid = Number(fs.readFileSync(path.join(home, 'worker.pid'), 'utf8'));
    const worker = { exitCode: null, signalCode: null, kill: (signal) => signalGone(workerPid, signal) };
    worker.exited = waitForExit(workerPid);
    started.push(worker);
    const burst = fs.readFileSync(path.join(folder, 'burst.out'), 'utf8');
    if (!burst.startsWith(`status answers ${BURST} of ${BURST} `)) {
      throw new Error(`${BURST} STATUS requests back to back through xrdp: ${burst.trim()}`);
    }
    // The worker serves once its pipe is there.
    await waitFor(() => fs.readdirSync(process.env.HARVOX_PIPE_DIR).some((name) =>
      fs.statSync(path.join(process.env.HARVOX_PIPE_DIR, name)).uid === USER.id), WAIT, 'the session worker\'s pipe');
    return road;
  } catch (e) {
    await road.stop();
    throw e;
  }
}

async function waitFor(test, ms, what) {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`time-out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Signals a process that may have ended already; answers whether it ran.
function signalGone(pid, signal) {
  try {
    process.kill(pid, signal);
    return true;
  } catch (e) {
    return false;
  }
}

// A process that is not this one's child: polled until it is gone.
async function waitForExit(pid) {
  while (signalGone(pid, 0)) await new Promise((resolve) => setTimeout(resolve, 50));
  return { code: null, signal: null };
}

module.exports = { SESSION, startRemoteDesktop };
