"""Helpers of the padsim checks: starting the simulator, and the pad link's
framings written again from their description (serial frames with CRC-16,
HID class requests over TCP, the simulated USB backend's messages)."""
import ctypes
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import tty


# How long a check waits for what the simulator is to do: meant never to be
# reached, even on a loaded machine.
WAIT_BOUND = 30


def wait_until(test, bound=WAIT_BOUND, interval=0.01):
    """Asks test() again and again until it holds or bound seconds passed;
    whether it held (asked once more at the end)."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(interval)
    return test()


def _end_with_parent():
    """The simulator gets SIGTERM when the check dies, even by SIGKILL."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(message, with_crc=True, bad_crc=False):
    raw = bytes(message)
    if with_crc:
        crc = crc16(raw) ^ (0xFFFF if bad_crc else 0)
        raw += bytes([crc & 0xFF, crc >> 8])
    bits = ''.join(format(b, '08b') for b in raw)
    bits += '0' * (-len(bits) % 7)
    packed = bytes(int(bits[i:i + 7], 2) for i in range(0, len(bits), 7))
    n = len(packed)
    return bytes([0x80 | (0x40 if with_crc else 0) | (n >> 7), n & 0x7F]) + packed


def unframe(data):
    """Splits bytes into (payload, crc_ok) pairs; crc_ok is None without a CRC."""
    frames = []
    i = 0
    while i < len(data):
        assert data[i] & 0x80, 'bytes outside a frame: %s' % data[i:].hex()
        n = ((data[i] & 0x3F) << 7) | data[i + 1]
        packed = data[i + 2:i + 2 + n]
        assert len(packed) == n, 'frame cut off'
        bits = ''.join(format(b & 0x7F, '07b') for b in packed)
        raw = bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits) - 7, 8))
        if data[i] & 0x40:
            payload, crc = raw[:-2], raw[-2] | (raw[-1] << 8)
            frames.append((payload, crc16(payload) == crc))
        else:
            frames.append((raw, None))
        i += 2 + n
    return frames


def tcp_get(report_id):
    return bytes([0xA1, 0x01, report_id, 0x03, 0x00, 0x00, 0x12, 0x00])


def tcp_set(message):
    message = bytes(message)
    return bytes([0x21, 0x09, message[0], 0x03, 0x00, 0x00]) + struct.pack('<H', len(message)) + message


class Padsim:
    """One simulator process in a temporary folder of its own (or in the
    folder of another one, whose paths it then takes over)."""

    def __init__(self, program, model, *args, links=('tcp', 'pty'), dump=False, folder=None):
        self.folder = folder or tempfile.mkdtemp(prefix='padsim-check.')
        self.log = os.path.join(self.folder, 'messages.log')
        command = [program, '--model', model, '--log', self.log,
                   '--wire-log', os.path.join(self.folder, 'wire.log')]
        if 'tcp' in links:
            command += ['--tcp', '127.0.0.1:0']
        if 'pty' in links:
            command += ['--pty', os.path.join(self.folder, 'com1')]
        if 'usb' in links:
            command += ['--usb', os.path.join(self.folder, 'usb.sock')]
        if dump:
            os.mkdir(os.path.join(self.folder, 'dump'))
            command += ['--dump', os.path.join(self.folder, 'dump')]
        command += list(args)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        preexec_fn=_end_with_parent)
        self.pending = b''
        self.ready = {}
        for _ in links:
            line = self.read_line()
            kind, where = line.split()[1:3]
            self.ready[kind] = where

    def read_line(self, timeout=WAIT_BOUND):
        """The next line of standard output (read unbuffered, so that select sees all)."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b'\n' not in self.pending:
            remaining = deadline - time.monotonic()
            readable, _, _ = select.select([fd], [], [], max(remaining, 0))
            assert readable, 'padsim said nothing within %s s' % timeout
            data = os.read(fd, 4096)
            assert data, 'padsim ended: %s' % self.process.poll()
            self.pending += data
        line, self.pending = self.pending.split(b'\n', 1)
        return line.decode().strip()

    def command(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()

    def tcp(self):
        host, port = self.ready['tcp'].split(':')
        connection = socket.create_connection((host, int(port)), timeout=WAIT_BOUND)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return connection

    def pty(self):
        fd = os.open(self.ready['pty'], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        return fd

    def log_lines(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def stop(self):
        """SIGTERM; returns the seconds it took to end."""
        start = time.monotonic()
        self.process.terminate()
        code = self.process.wait(WAIT_BOUND)
        assert code == 0, 'padsim ended with %s' % code
        for kind in ('pty', 'usb'):
            assert not os.path.lexists(self.ready.get(kind, '')), 'the %s path stays after the end' % kind
        shutil.rmtree(self.folder, ignore_errors=True)
        return time.monotonic() - start


def receive_exactly(connection, length, timeout=WAIT_BOUND):
    data = b''
    connection.settimeout(timeout)
    while len(data) < length:
        chunk = connection.recv(length - len(data))
        assert chunk, 'connection closed after %s' % data.hex()
        data += chunk
    return data


def read_frames(fd, count, timeout=WAIT_BOUND):
    """Reads from the pty until count whole frames arrived."""
    data = b''
    deadline = time.monotonic() + timeout
    while True:
        try:
            frames = unframe(data)
            if len(frames) >= count:
                return frames
        except (AssertionError, IndexError):
            pass
        remaining = deadline - time.monotonic()
        assert remaining > 0, 'no %d frames within %s s: %s' % (count, timeout, data.hex())
        readable, _, _ = select.select([fd], [], [], remaining)
        if readable:
            data += os.read(fd, 4096)


class UsbClient:
    """The client side of the simulated USB backend's socket protocol."""

    def __init__(self, path):
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(WAIT_BOUND)
        self.connection.connect(path)

    def send(self, op, payload=b''):
        body = bytes([op]) + bytes(payload)
        self.connection.sendall(struct.pack('<I', len(body)) + body)

    def receive(self):
        """(op, payload), or None when the simulator closed the connection."""
        header = self.connection.recv(4, socket.MSG_WAITALL)
        if not header:
            return None
        body = receive_exactly(self.connection, struct.unpack('<I', header)[0])
        return body[0], body[1:]

    def request(self, op, payload=b''):
        self.send(op, payload)
        return self.receive()

    def close(self):
        self.connection.close()


def usb_list(path):
    client = UsbClient(path)
    op, text = client.request(0x01)
    assert op == 0x81
    assert client.receive() is None, 'LIST leaves the connection open'
    client.close()
    return [line.split('\t') for line in text.decode().splitlines()]


def usb_open(path, interface, op=0x02):
    client = UsbClient(path)
    assert client.request(op, interface.encode()) == (op | 0x80, b'\x00')
    return client


# The links as the checks use them: set(message) -> result code,
# get(report id, length) -> report, reports(size, count) -> input reports.
class Tcp:
    def __init__(self, sim):
        self.c = sim.tcp()

    def set(self, message):
        self.c.sendall(tcp_set(message))
        return receive_exactly(self.c, 4)[1]

    def get(self, report_id, length):
        if report_id == 0x50:
            self.c.sendall(tcp_set([0x50] + [0] * 67))
        elif report_id == 0x40:
            self.c.sendall(bytes([0xA1, 0x01, 0x40, 0x04]) + bytes(65))
        else:
            self.c.sendall(tcp_get(report_id))
        return receive_exactly(self.c, length)

    def reports(self, size, count):
        data = receive_exactly(self.c, size * count)
        return [data[i:i + size] for i in range(0, len(data), size)]


class Pty:
    def __init__(self, sim):
        self.fd = sim.pty()

    def exchange(self, message):
        os.write(self.fd, frame(message))
        (payload, ok), = read_frames(self.fd, 1)
        assert ok, payload.hex()
        return payload

    def set(self, message):
        answer = self.exchange(message)
        assert answer[0] == 0x81, answer.hex()
        return answer[1]

    def get(self, report_id, length):
        if report_id == 0x50:
            return self.exchange([0x50] + [0] * 67)[:length]
        if report_id == 0x40:
            return self.exchange([0x80, 0x40, 0x04] + [0] * 65)[:length]
        return self.exchange([0x80, report_id])[:length]

    def reports(self, size, count):
        return [payload for payload, _ in read_frames(self.fd, count)]


class Usb:
    def __init__(self, sim):
        (entry,) = usb_list(sim.ready['usb'])
        self.control = usb_open(sim.ready['usb'], entry[3])
        self.inputs = usb_open(sim.ready['usb'], entry[3], op=0x03)

    def set(self, message):
        op, status = self.control.request(0x05, bytes(message))
        return status[0]

    def get(self, report_id, length):
        op, payload = self.control.request(0x04, bytes([report_id, length, 0]))
        assert payload[0] == 0, payload.hex()
        return payload[1:]

    def reports(self, size, count):
        return [self.inputs.receive()[1][:size] for _ in range(count)]
