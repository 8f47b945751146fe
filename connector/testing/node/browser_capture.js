'use strict';
// A page in headless Chromium captures a signature with fetch from another
// origin: start, enumerate, select and capture on the server's port, the
// chunked stream read with a stream reader, every sample and the final
// event checked. Chromium is driven through its own remote debugging.
// Usage: node browser_capture.js PORT
const assert = require('assert');
const { PAGE_HELPERS, withPage } = require('./headless_page');

const serverPort = Number(process.argv[2]);

// The page: its own origin is this script's server; the capture server is
// another origin on 127.0.0.1.
const PAGE = `<!doctype html><html><head><title>capture</title></head><body><script>
${PAGE_HELPERS}
async function capture(base) {
  const result = { steps: [], samples: [], done: null, origin: location.origin };
  result.steps.push(await call(base, '/capture/start', {}));
  result.steps.push(await call(base, '/capture', { action: 'enumerate' }));
  result.steps.push(await call(base, '/capture', { action: 'select', dev: 0 }));
  const answer = await fetch(base + '/capture', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'capture', sampleFormat: 'json', signatureFormat: 'ISO' }) });
  result.status = answer.status;
  await readChunks(answer, async (item) => {
    if (item.samples) {
      result.samples.push(item.samples[0]);
      if (result.samples.length === 10)
        result.cancel = await call(base, '/capture', { action: 'cancel', sendSignature: true });
    } else {
      result.done = item.done;
    }
  });
  return result;
}
</script></body></html>`;

async function main() {
  let failed = 0;
  try {
    const result = await withPage(PAGE, 'capture', () => ({}),
      (evaluate) => evaluate(`capture('http://127.0.0.1:${serverPort}')`, 120000));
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
    console.log(`FAILED the page capture: ${e.stack}`);
  }
  console.log(`${1 - failed} passed, ${failed} failed`);
  process.exit(failed);
}

main().catch((e) => { console.log(e.stack); process.exit(1); });
