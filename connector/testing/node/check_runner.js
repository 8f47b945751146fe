'use strict';
// Named checks of a test client: each runs on, whatever the others did, and
// the last line "N passed, N failed" (and the exit code) sums them up.
class CheckRunner {
  constructor() {
    this.passed = 0;
    this.failed = 0;
  }

  async check(name, body) {
    try {
      await body();
      this.passed++;
      console.log(`ok ${name}`);
    } catch (e) {
      this.failed++;
      console.log(`FAILED ${name}: ${e.stack}`);
    }
  }

  finish() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    process.exit(this.failed === 0 ? 0 : 1);
  }
}

module.exports = { CheckRunner };
