'use strict';
// What a run that mounts a fresh /tmp in its namespace must bring back from
// the host's: for each path it needs (the build tree, the checkout, the run's
// folder, whatever its settings name), the entry right below /tmp that holds
// it, to be mounted back whole. A path is taken where it really lies, its
// symbolic links followed, so that one reaching into /tmp from elsewhere
// counts too; paths nested in one another, or the same, give one entry.
const fs = require('fs');
const path = require('path');

// The real place of a path: of its longest part that exists, with the rest
// after it.
function realPlace(one) {
  const rest = [];
  let head = path.resolve(one);
  for (;;) {
    try {
      return path.join(fs.realpathSync(head), ...rest);
    } catch (e) {
      const parent = path.dirname(head);
      if (parent === head) return path.resolve(one);
      rest.unshift(path.basename(head));
      head = parent;
    }
  }
}

// The entries below tmp (the host's /tmp, or a stand-in for it) that hold
// the absolute paths of named, sorted; tmp itself is never one.
function keptInTmp(named, tmp = '/tmp') {
  const kept = new Set();
  for (const one of named) {
    if (!path.isAbsolute(one)) continue;
    for (const place of new Set([path.resolve(one), realPlace(one)])) {
      const inTmp = path.relative(tmp, place);
      if (!inTmp || inTmp.startsWith('..') || path.isAbsolute(inTmp)) continue;
      kept.add(path.join(tmp, inTmp.split(path.sep)[0]));
    }
  }
  return [...kept].filter((entry) => fs.existsSync(entry)).sort();
}

module.exports = { keptInTmp };
