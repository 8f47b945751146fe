'use strict';
// The xrdp road mounts a fresh /tmp and brings back what the run needs of
// the host's (kept_in_tmp.js): the build tree, the checkout and the run's
// folder, each anywhere, under /tmp or not, nested in one another or the
// same, reached directly or through a symbolic link. Here a folder of the
// test stands in for /tmp, with a stand-in for the rest of the machine
// beside it. Run by ctest: node kept_in_tmp_test.js.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { keptInTmp } = require('./kept_in_tmp');

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kept-in-tmp-')));
const tmp = path.join(root, 'tmp');
const elsewhere = path.join(root, 'work');
const at = (...parts) => path.join(...parts);
for (const folder of [at(tmp, 'build', 'bin'), at(tmp, 'checkout', 'build', 'run-1'), at(tmp, 'run-2'),
  at(elsewhere, 'checkout'), at(elsewhere, 'build')]) {
  fs.mkdirSync(folder, { recursive: true });
}
fs.writeFileSync(at(tmp, 'module.so'), '');
// A build tree outside that is a link into tmp, and one in tmp that is a
// link to outside.
fs.symlinkSync(at(tmp, 'build'), at(elsewhere, 'linked-build'));
fs.symlinkSync(at(elsewhere, 'build'), at(tmp, 'linked-out'));

const cases = [
  {
    name: 'none of them in tmp: nothing to bring back',
    named: [at(elsewhere, 'checkout'), at(elsewhere, 'build', 'bin', 'Harvox3'), at(elsewhere, 'run')],
    kept: [],
  },
  {
    name: 'a build tree in tmp beside a checkout elsewhere, with the run folder in tmp too',
    named: [at(elsewhere, 'checkout'), at(tmp, 'build', 'bin', 'Harvox3'), at(tmp, 'build', 'test-modules', 'x.so'),
      at(tmp, 'run-2')],
    kept: [at(tmp, 'build'), at(tmp, 'run-2')],
  },
  {
    name: 'the checkout in tmp holding the build tree, which holds the run folder',
    named: [at(tmp, 'checkout'), at(tmp, 'checkout', 'build', 'bin'), at(tmp, 'checkout', 'build', 'run-1')],
    kept: [at(tmp, 'checkout')],
  },
  {
    name: 'all three the same folder, named with a trailing separator and a dot',
    named: [at(tmp, 'build') + path.sep, at(tmp, 'build', '.'), at(tmp, 'build', 'bin', '..')],
    kept: [at(tmp, 'build')],
  },
  {
    name: 'a file right in tmp, and a path not made yet inside a folder that is',
    named: [at(tmp, 'module.so'), at(tmp, 'run-2', 'not-yet', 'kvdebug')],
    kept: [at(tmp, 'module.so'), at(tmp, 'run-2')],
  },
  {
    name: 'a build tree reached through a link from elsewhere into tmp',
    named: [at(elsewhere, 'linked-build', 'bin', 'Harvox3')],
    kept: [at(tmp, 'build')],
  },
  {
    name: 'a link in tmp to a folder elsewhere is kept as the link',
    named: [at(tmp, 'linked-out', 'bin')],
    kept: [at(tmp, 'linked-out')],
  },
  {
    name: 'tmp itself, what lies beside it, relative paths and entries gone are never brought back',
    named: [tmp, tmp + path.sep, `${tmp}-other/x`, 'tmp/build', at(tmp, 'gone', 'x')],
    kept: [],
  },
];

let failed = 0;
for (const c of cases) {
  try {
    assert.deepStrictEqual(keptInTmp(c.named, tmp), c.kept);
    console.log(`ok: ${c.name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAILED: ${c.name}\n${e.stack}`);
  }
}
fs.rmSync(root, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
