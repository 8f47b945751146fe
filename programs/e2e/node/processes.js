'use strict';
// The programs an end-to-end run starts, and the files it waits on.
const fs = require('fs');
const net = require('net');
const { execFileSync, spawn } = require('child_process');

function waitForPort(port, ms, host = '127.0.0.1') {
  const deadline = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const socket = net.connect(port, host, () => { socket.destroy(); resolve(); });
      socket.on('error', () => {
        socket.destroy();
        if (Date.now() > deadline) reject(new Error(`nothing listens on ${host}:${port}`));
        else setTimeout(attempt, 100);
      });
    };
    attempt();
  });
}

// A child program whose standard output is read line by line; its standard
// error is appended to logFile. env: its environment (default this one's).
function start(program, args, logFile, cwd, env = process.env) {
  const child = spawn(program, args, { cwd, env, stdio: ['pipe', 'pipe', fs.openSync(logFile, 'a')] });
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
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// Asks the program to end (SIGTERM, then SIGKILL after 10 s); answers how
// it ended.
async function stop(child, signal = 'SIGTERM') {
  if (!child) return null;
  if (child.exitCode === null && child.signalCode === null) {
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const ended = await child.exited;
    clearTimeout(timer);
    return ended;
  }
  return child.exited;
}

// Waits until the file holds at least count matches of the pattern (a
// global regular expression); answers their number.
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

// The service's pool threads carry this name (ServerThreadPool::kThreadName).
const POOL_THREAD = 'harvox-pool';

// The threads, the sockets, pipes and terminals, and the child processes of
// a running program; the connections accepted on exceptPort (the page's
// own, which the browser may keep open) are not counted, neither their
// sockets (nor the event descriptors of the threads' message queues), nor
// the pool threads that serve them, which the pool keeps a while between
// bursts.
function holdings(pid, exceptPort) {
  const tasks = fs.readdirSync(`/proc/${pid}/task`);
  const threadName = (t) => {
    try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch (e) { return ''; }
  };
  const children = tasks.map((t) => fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').trim())
    .filter((c) => c.length > 0);
  const accepted = new Set();
  for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && parseInt(f[1].split(':')[1], 16) === exceptPort && f[3] !== '0A') accepted.add(f[9]);
  }
  const descriptors = [];
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch (e) { continue; }
    const socket = /^socket:\[(\d+)\]$/.exec(target);
    if (socket ? !accepted.has(socket[1]) : target.startsWith('pipe:') || target.startsWith('/dev/')) {
      descriptors.push(target);
    }
  }
  const threads = tasks.filter((t) => threadName(t) !== POOL_THREAD).length;
  return { threads, descriptors, children: children.length };
}

// The CPU time a program has used so far: user and system time from
// /proc/<pid>/stat (in clock ticks, so in steps of 10 ms at 100 Hz) in ms,
// and the same to the nanosecond as the sum of its threads' run times
// (/proc/<pid>/task/*/schedstat; threads that ended meanwhile are missing).
function cpuTime(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);  // utime, stime
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  let threadsNs = 0;
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      threadsNs += Number(fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
    } catch (e) { /* the thread ended */ }
  }
  return { statMs: ticks * 1000 / hz, threadsMs: threadsNs / 1e6 };
}

// The inodes of the program's established TCP connections to the port.
function connectionsTo(pid, port) {
  const sockets = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch (e) { continue; }
    const socket = /^socket:\[(\d+)\]$/.exec(target);
    if (socket) sockets.add(socket[1]);
  }
  const found = [];
  for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && parseInt(f[2].split(':')[1], 16) === port && f[3] === '01' && sockets.has(f[9])) {
      found.push(f[9]);
    }
  }
  return found;
}

module.exports = { waitForPort, start, stop, waitForLog, holdings, cpuTime, connectionsTo };
