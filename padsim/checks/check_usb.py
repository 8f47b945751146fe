"""padsim's side of the simulated USB backend, against a client of its own:
listing, feature reports, input reports, bulk transfers, errors, stalls and
unplugging."""
import os
import sys
import time

from simtool import Padsim, UsbClient, usb_list, usb_open, wait_until

GET, SET, OUTPUT, BULK, RESET_PIPE = 0x04, 0x05, 0x06, 0x07, 0x08


def get(control, report_id, length=256):
    op, payload = control.request(GET, bytes([report_id, length & 0xFF, length >> 8]))
    assert op == 0x84 and payload[0] == 0, (op, payload.hex())
    assert len(payload) == length + 1
    return payload[1:]


def check_device(sim):
    path = sim.ready['usb']
    (entry,) = usb_list(path)
    identifier, vid, pid, interface, bulk = entry
    assert identifier.startswith('USB\\VID_056A&PID_00A8\\'), identifier
    assert (vid.lower(), pid.lower(), bulk) == ('056a', '00a8', '1'), entry

    missing = UsbClient(path)
    assert missing.request(0x02, b'sim:nothing:0') == (0x82, b'\x02')
    missing.close()

    control = usb_open(path, interface)
    info = get(control, 0x08)
    assert info[:8] == b'\x08STU-540' and len(info) == 256
    assert get(control, 0x03, 4) == bytes([0x03, 0, 0, 0])
    assert control.request(SET, bytes([0x21, 0x01])) == (0x85, b'\x00')
    assert get(control, 0x21, 2) == bytes([0x21, 0x01])
    # A refused SET, malformed requests, an output report, a pipe reset.
    assert control.request(SET, bytes([0x77, 0x00])) == (0x85, b'\x03')
    assert control.request(GET, bytes([0x03])) == (0x84, b'\x04')
    assert control.request(0x42) == (0xC2, b'\x04')
    assert control.request(OUTPUT, bytes(64)) == (0x86, b'\x00')
    assert control.request(RESET_PIPE) == (0x88, b'\x00')

    # A colour image as one bulk transfer; a bulk transfer outside one fails.
    assert control.request(BULK, bytes(10)) == (0x87, b'\x03')
    assert control.request(SET, bytes([0x25, 0x12])) == (0x85, b'\x00')
    assert control.request(BULK, bytes(800 * 480 * 2)) == (0x87, b'\x00')
    assert control.request(SET, bytes([0x27, 0x00])) == (0x85, b'\x00')
    assert get(control, 0x03, 4)[2] == 0
    assert 'image mode=18 coded=768000 pieces=1' in sim.log_lines()

    # Input reports: 64 bytes each, in order.
    inputs = usb_open(path, interface, op=0x03)
    stroke = os.path.join(sim.folder, 'stroke.txt')
    with open(stroke, 'w') as f:
        f.writelines('%d %d 100 1\n' % (i * 10, i * 20) for i in range(5))
    sim.command('play ' + stroke)
    assert sim.read_line() == 'played 5 ' + stroke
    for i in range(5):
        op, report = inputs.receive()
        assert op == 0x90 and len(report) == 64, (op, report.hex())
        assert report[:7] == bytes([0x01, 0x90, 100, 0, i * 10, 0, i * 20]), report.hex()

    # Unplugged: input ends with 0x91, control answers 1 and closes, LIST is empty.
    sim.command('unplug')
    assert inputs.receive() == (0x91, b'')
    assert inputs.receive() is None
    assert control.request(GET, bytes([0x03, 4, 0])) == (0x84, b'\x01')
    assert control.receive() is None
    assert usb_list(path) == []
    gone = UsbClient(path)
    assert gone.request(0x02, interface.encode()) == (0x82, b'\x01')
    # The command reaches the simulator on its own stream: wait, bounded,
    # until the pad is listed again.
    sim.command('plug')
    assert wait_until(lambda: usb_list(path) != []), 'the pad is not listed again'
    (entry,) = usb_list(path)
    assert entry[3] == interface


def check_knobs(program):
    sim = Padsim(program, 'STU-430', '--fault', 'stall=1', 'unplug=3', 'silent=0x09', links=('usb',))
    path = sim.ready['usb']
    (entry,) = usb_list(path)
    assert entry[2].lower() == '00a4' and entry[4] == '0', entry
    control = usb_open(path, entry[3])
    assert control.request(GET, bytes([0x08, 0, 1])) == (0x84, b'\x03')  # stalled
    assert control.request(GET, bytes([0x09, 0, 1])) == (0x84, b'\x03')  # silent
    assert control.request(BULK, bytes(4)) == (0x87, b'\x03')  # no bulk endpoint: third request
    assert control.request(GET, bytes([0x08, 0, 1])) == (0x84, b'\x01')
    assert control.receive() is None
    assert usb_list(path) == []
    sim.stop()


def check_slow_host(program):
    """A host that leaves its input channel unread for seconds while a long
    stroke plays (the socket's buffer fills long before its end) still gets
    every report, in order, once it reads again."""
    sim = Padsim(program, 'STU-540', '--set', 'playrate=100000', links=('usb',))
    path = sim.ready['usb']
    (entry,) = usb_list(path)
    inputs = usb_open(path, entry[3], op=0x03)
    count = 3000
    stroke = os.path.join(sim.folder, 'stroke.txt')
    with open(stroke, 'w') as f:
        f.writelines('%d %d 100 1\n' % (i % 1000, i // 1000) for i in range(count))
    sim.command('play ' + stroke)
    # The host's reader is away for seconds, long after the socket's buffer
    # filled: that is what is checked, so the pause is the check's own.
    time.sleep(8)
    for i in range(count):
        op, report = inputs.receive()
        assert op == 0x90 and len(report) == 64, (i, op, report.hex())
        x, y = i % 1000, i // 1000
        assert report[3:7] == bytes([x >> 8, x & 0xFF, 0, y]), (i, report.hex())
    assert sim.read_line() == 'played %d %s' % (count, stroke)
    inputs.close()
    sim.stop()


def main(program):
    sim = Padsim(program, 'STU-540', links=('usb',))
    check_device(sim)
    sim.stop()
    check_knobs(program)
    check_slow_host(program)
    print('usb checks passed')


if __name__ == '__main__':
    main(sys.argv[1])
