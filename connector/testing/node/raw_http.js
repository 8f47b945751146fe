'use strict';
// A small HTTP/1.1 client over a raw socket that keeps each chunk of a
// chunked answer as it was sent (the encrypted stream needs the chunk
// boundaries). Loopback only.
const net = require('net');

class RawHttp {
  constructor(port) {
    this.port = port;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    this.closed = false;
    this.socket = net.connect({ host: '127.0.0.1', port });
    this.socket.setNoDelay(true);
    this.socket.on('data', (data) => {
      this.buffer = Buffer.concat([this.buffer, data]);
      this.wake();
    });
    this.socket.on('close', () => { this.closed = true; this.wake(); });
    this.socket.on('error', () => { this.closed = true; this.wake(); });
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  async more(timeoutMs = 30000) {
    if (this.closed) throw new Error('connection closed');
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('time-out')), timeoutMs);
      this.waiters.push(() => { clearTimeout(timer); resolve(); });
    });
  }

  send(path, body) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
    this.socket.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${bytes.length}\r\n\r\n`);
    this.socket.write(bytes);
  }

  async head() {
    let end;
    while ((end = this.buffer.indexOf('\r\n\r\n')) < 0) await this.more();
    const text = this.buffer.subarray(0, end).toString('latin1');
    this.buffer = this.buffer.subarray(end + 4);
    const lines = text.split('\r\n');
    const status = Number(lines[0].split(' ')[1]);
    const fields = {};
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      fields[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    return { status, fields };
  }

  // A plain answer: { status, fields, body (Buffer) }.
  async post(path, body) {
    this.send(path, body);
    const head = await this.head();
    const length = Number(head.fields['content-length']);
    while (this.buffer.length < length) await this.more();
    head.body = this.buffer.subarray(0, length);
    this.buffer = this.buffer.subarray(length);
    return head;
  }

  // The next chunk of a chunked answer (null for the last chunk).
  async chunk() {
    let line;
    while ((line = this.buffer.indexOf('\r\n')) < 0) await this.more();
    const size = parseInt(this.buffer.subarray(0, line).toString('latin1'), 16);
    while (this.buffer.length < line + 2 + size + 2) await this.more();
    const data = this.buffer.subarray(line + 2, line + 2 + size);
    if (this.buffer.subarray(line + 2 + size, line + 4 + size).toString('latin1') !== '\r\n')
      throw new Error('malformed chunk');
    this.buffer = this.buffer.subarray(line + 4 + size);
    return size === 0 ? null : Buffer.from(data);
  }

  close() { this.socket.destroy(); }
}

module.exports = { RawHttp };
