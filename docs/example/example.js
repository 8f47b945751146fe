'use strict';
// The example page's code: plain fetch() calls to the capture service and a
// stream reader for the samples of a capture, no framework. Every request is
// a POST with a JSON body; an answer is JSON, and a failure is the object
// {"error":{"code":N,"message":"..."}} with HTTP status 500.

const $ = (id) => document.getElementById(id);

// What the page knows of its session.
const signing = {
  base: '',          // the service's URL, e.g. http://127.0.0.1:6613
  generation: 0,     // counts the starts: a capture of an older session changes nothing
  device: null,      // the "select" answer's description of the pad
  samples: [],       // the capture's samples since its start or last erase, [x, y, p, t] each
  last: null,        // the sample drawn last
};

// An error object answered by the service.
class ServiceError extends Error {
  constructor(path, code, message) {
    super(`The service answered ${path} with error ${code}: ${message}`);
    this.code = code;
  }
}

// ---- Talking to the service ----

function request(path, body) {
  return fetch(signing.base + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).catch(async () => {
    // fetch() says no more than "Failed to fetch": the page finds out why.
    throw new Error(await whyUnreachable());
  });
}

// A text from the service as a message shows it: its start when it is long.
function excerpt(text) {
  return text.length > 200 ? `${text.slice(0, 200)}...` : text;
}

async function readAnswer(path, answer) {
  const text = await answer.text();
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`The service answered ${path} with HTTP ${answer.status}: ${excerpt(text)}`);
  }
  if (value && value.error) throw new ServiceError(path, value.error.code, value.error.message);
  return value;
}

// The answer's member of that name (an object, or an array when list): what
// the action answers with. Anything else is not an answer of the service.
async function call(path, body, name, list = false) {
  const value = await readAnswer(path, await request(path, body));
  const answer = value === null || typeof value !== 'object' ? undefined : value[name];
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer) !== list) {
    throw new Error(`The service answered ${path} without ${list ? 'the list' : 'the object'} "${name}": ` +
      excerpt(JSON.stringify(value)));
  }
  return answer;
}

// The state of the browser's permission for this page to reach services on
// this computer: "loopback-network" in Chromium (named
// "local-network-access" before it was split into that and
// "local-network"); null where the browser knows neither.
async function loopbackPermission() {
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch (e) {
      // A name this browser does not know.
    }
  }
  return null;
}

function pageOnThisComputer() {
  const host = location.hostname;
  return host === '127.0.0.1' || host === '[::1]' || host === 'localhost' || host.endsWith('.localhost');
}

// Why a request did not reach the service, in words for the page. A page
// that does not come from this computer may reach the service on it only
// from a secure context (https) and with the user's permission.
async function whyUnreachable() {
  if (!pageOnThisComputer()) {
    if (!window.isSecureContext) {
      return `The browser does not let this page reach the capture service at ${signing.base}: ` +
        `the page comes from ${location.origin}, which is not a secure context. ` +
        'Serve it over https, or from this computer (http://127.0.0.1 or http://localhost).';
    }
    const permission = await loopbackPermission();
    // The note that the browser will ask holds only while it has not.
    if (permission !== 'prompt') $('note').textContent = '';
    if (permission === 'denied') {
      return `The browser refused this page access to the capture service at ${signing.base}: ` +
        'the permission to reach apps and services on this device (local network access) is denied. ' +
        'Allow it in the site settings (the icon left of the address) and try again.';
    }
  }
  return `The capture service at ${signing.base} cannot be reached. Is it running? ` +
    'scripts/run-padsim or scripts/run-server starts it; the browser\'s console may tell more.';
}

// Reads a capture's answer: a stream of items, each six lower-case hex
// digits that count the bytes after them, then one JSON text, then blanks
// (and line ends, as the service is configured) up to that count. Items do
// not follow the network's packets: one read may hold part of an item or
// several. A "firstChunkSize" of the capture puts blanks before the first
// item; they are skipped. Calls onItem with each parsed item.
async function readItems(answer, onItem) {
  const reader = answer.body.getReader();
  const decoder = new TextDecoder();
  let buffer = new Uint8Array(0);
  for (;;) {
    const { value, done } = await reader.read().catch(() => {
      throw new Error('The connection to the capture service broke during the capture.');
    });
    if (done) {
      if (buffer.some((b) => b !== 0x20)) throw new Error('The capture stream ended in the middle of an item.');
      return;
    }
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer);
    joined.set(value, buffer.length);
    buffer = joined;
    for (;;) {
      let at = 0;
      while (at < buffer.length && buffer[at] === 0x20) at++;
      buffer = buffer.subarray(at);
      if (buffer.length < 6) break;
      const head = decoder.decode(buffer.subarray(0, 6));
      if (!/^[0-9a-fA-F]{6}$/.test(head)) throw new Error('The capture stream is not made of items.');
      const count = parseInt(head, 16);
      if (buffer.length < 6 + count) break;
      const text = decoder.decode(buffer.subarray(6, 6 + count));
      let item = null;
      try {
        item = JSON.parse(text);
      } catch (e) {
        // Reported below.
      }
      if (item === null || typeof item !== 'object') {
        throw new Error(`The capture stream holds an item that is not a JSON object: ${excerpt(text.trim())}`);
      }
      onItem(item);
      buffer = buffer.subarray(6 + count);
    }
  }
}

// ---- The page ----

function setState(state) {
  document.body.dataset.state = state;
  $('list').disabled = state !== 'session';
  $('pads').disabled = $('select').disabled = state !== 'listed';
  $('capture').disabled = state !== 'selected';
  $('ok').disabled = $('cancel').disabled = state !== 'capturing';
}

function showStatus(text) {
  $('status').textContent = text;
}

function showMessage(text) {
  $('message').textContent = text;
}

// Runs a button's action; a failure shows as the page's message.
function onClick(id, action) {
  $(id).addEventListener('click', async () => {
    showMessage('');
    try {
      await action();
    } catch (e) {
      showMessage(e.message);
    }
  });
}

function clearInk() {
  const canvas = $('ink');
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  signing.samples = [];
  signing.last = null;
}

// Draws the line from the last sample to this one while the pen touches,
// thicker with more pressure.
function draw(sample) {
  const canvas = $('ink');
  const { captureWidth, captureHeight, pressureLevels } = signing.device;
  const from = signing.last;
  signing.last = sample;
  if (!from || from[2] <= 0 || sample[2] <= 0) return;
  const context = canvas.getContext('2d');
  context.lineCap = 'round';
  context.strokeStyle = '#00247d';
  context.lineWidth = 1 + 3 * sample[2] / Math.max(1, pressureLevels - 1);
  context.beginPath();
  context.moveTo(from[0] * canvas.width / captureWidth, from[1] * canvas.height / captureHeight);
  context.lineTo(sample[0] * canvas.width / captureWidth, sample[1] * canvas.height / captureHeight);
  context.stroke();
}

function showCapturing() {
  const count = signing.samples.length;
  const pen = signing.last && signing.last[2] > 0 ? 'down' : 'up';
  showStatus(`Capturing: ${count} samples, pen ${pen}. Sign on the pad, then OK.`);
}

function showRecord(base64) {
  $('record-size').textContent = String(atob(base64).length);
  $('record-base64').value = base64;
  $('record-download').href = `data:application/octet-stream;base64,${base64}`;
  $('record').hidden = false;
}

onClick('start', async () => {
  signing.base = $('service').value.trim().replace(/\/+$/, '');
  signing.generation++;
  setState('idle');
  signing.device = null;
  $('record').hidden = true;
  $('pads').replaceChildren();
  // A start ends whatever session ran before, of this page or another.
  const start = await call('/capture/start', {}, 'start');
  setState('session');
  showStatus(`Session started (API version ${Array.isArray(start.version) ? start.version.join('.') : '?'}). List the pads.`);
});

onClick('list', async () => {
  const entries = await call('/capture', { action: 'enumerate' }, 'enumerate', true);
  $('pads').replaceChildren(...entries.map((entry) =>
    new Option(`${entry.name} (${entry.manufacturer} ${entry.model})`, String(entry.dev))));
  if (entries.length === 0) {
    showStatus('No pad found. The service\'s console says why.');
    return;
  }
  setState('listed');
  showStatus(`${entries.length} pad(s) found. Select one.`);
});

onClick('select', async () => {
  const dev = Number($('pads').value);
  const device = await call('/capture', { action: 'select', dev }, 'select');
  signing.device = device;
  const canvas = $('ink');
  canvas.height = Math.round(canvas.width * device.captureHeight / device.captureWidth);
  clearInk();
  setState('selected');
  showStatus(`Selected ${device.deviceName}, capture area ${device.captureWidth} x ${device.captureHeight}. Capture.`);
});

onClick('capture', async () => {
  const generation = signing.generation;
  clearInk();
  $('record').hidden = true;
  setState('capturing');
  showStatus('Capturing: sign on the pad, then OK.');
  // The answer's head comes with the first item (a sample, or the final
  // event), so this waits until the pen touches the pad or the capture ends.
  let done = null;
  try {
    const answer = await request('/capture', { action: 'capture', sampleFormat: 'json' });
    if (!answer.ok) await readAnswer('/capture', answer);
    await readItems(answer, (item) => {
      if (generation !== signing.generation) return;
      if (item.samples) {
        for (const s of item.samples) {
          const sample = [s.x, s.y, s.p, s.t];
          draw(sample);
          signing.samples.push(sample);
        }
        showCapturing();
      } else if (item.info && item.info.event === 'EraseAction') {
        clearInk();
        showCapturing();
      } else if (item.done) {
        done = item.done;
      }
    });
    if (!done) throw new Error('The capture stream ended without its final event.');
  } finally {
    if (generation === signing.generation) setState('selected');
  }
  if (generation !== signing.generation) return;
  if (done.error) throw new Error(`The capture failed: ${done.error}`);
  if (done.event !== 'OKAction') {
    clearInk();
    showStatus(`The capture ended with "${done.event}", without a record. Capture again.`);
    return;
  }
  if (!signing.samples.some((s) => s[2] > 0)) {
    showStatus('Nothing was signed, so there is no record. Capture again.');
    return;
  }
  // The record made from the samples the page drew. (A capture asked with
  // "signatureFormat" would carry it in its final event as well.)
  const made = await call('/capture', {
    action: 'createSignature', signatureFormat: 'ISO', samples: signing.samples,
  }, 'createSignature');
  if (made.error) throw new Error(`The record could not be made: ${made.error}`);
  showRecord(made.signature);
  showStatus(`Signed: ${signing.samples.length} samples. Capture again, or start anew.`);
});

// OK and Cancel end the capture from a second request while its stream
// runs; the stream then ends with the final event.
async function endCapture(body) {
  setState('ending');
  try {
    await readAnswer('/capture', await request('/capture', body));
  } catch (e) {
    if (document.body.dataset.state === 'ending') setState('capturing');
    throw e;
  }
}

onClick('ok', () => endCapture({ action: 'cancel', event: 'OKAction' }));
onClick('cancel', () => endCapture({ action: 'cancel' }));

// The service's URL may come with the page's: ?service=http://127.0.0.1:6614
const given = new URLSearchParams(location.search).get('service');
if (given) $('service').value = given;
setState('idle');
// A page from elsewhere needs the user's permission; the browser asks at
// the first request.
if (!pageOnThisComputer()) {
  if (!window.isSecureContext) {
    signing.base = $('service').value;
    whyUnreachable().then(showMessage);
  } else {
    loopbackPermission().then((state) => {
      if (state === 'prompt') {
        $('note').textContent = 'When you start the session, the browser asks whether this page may ' +
          'reach apps and services on this device: allow it, so that the page reaches the capture service.';
      }
    });
  }
}
