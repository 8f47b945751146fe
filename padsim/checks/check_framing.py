"""padsim answers a client that speaks the link framings of its own: GETs of
information, capabilities (11 and 17 bytes), status and UID, SETs confirmed
with 06 or a framed 81 00, a damaged frame answered with 81 03."""
import os
import struct
import sys

from simtool import WAIT_BOUND, Padsim, frame, read_frames, receive_exactly, tcp_get, tcp_set


def check_tcp(sim, name, caps):
    c = sim.tcp()
    c.sendall(tcp_get(0x08))
    info = receive_exactly(c, 12)
    assert info[0] == 0x08 and info[1:10].rstrip(b'\0').decode() == name, info.hex()
    c.sendall(tcp_get(0x09))
    caps_report = receive_exactly(c, len(caps) + 1)
    assert caps_report[1:] == caps, caps_report.hex()
    c.sendall(tcp_get(0x03))
    assert receive_exactly(c, 4) == bytes([0x03, 0, 0, 0])
    c.sendall(tcp_set([0x0A, 0x78, 0x56, 0x34, 0x12]))
    ack = receive_exactly(c, 4)
    assert ack[0] == 0x06, ack.hex()
    c.sendall(tcp_get(0x0A))
    assert receive_exactly(c, 5) == bytes([0x0A, 0x78, 0x56, 0x34, 0x12])
    # Two requests in one write are both answered, in order.
    c.sendall(tcp_set([0x21, 0x01]) + tcp_get(0x21))
    assert receive_exactly(c, 6) == bytes([0x06, 0, 0, 0, 0x21, 0x01])
    c.close()


def check_key_requests_tcp(sim):
    """The 69-byte GET of 0x40 and the 76-byte 0x50 request."""
    c = sim.tcp()
    c.sendall(bytes([0xA1, 0x01, 0x40, 0x04]) + bytes(65))
    chunk = receive_exactly(c, 68)
    assert chunk[0] == 0x40 and chunk[1] == 3, chunk.hex()
    request = tcp_set([0x50] + [0] * 67)
    assert len(request) == 76
    c.sendall(request)
    status = receive_exactly(c, 8)
    assert status[0] == 0x50, status.hex()
    c.close()


def check_pty(sim, name, caps):
    fd = sim.pty()
    os.write(fd, frame([0x80, 0x08], with_crc=False))
    (info, crc_ok), = read_frames(fd, 1)
    assert crc_ok is True and info[1:10].rstrip(b'\0').decode() == name, info.hex()
    os.write(fd, frame([0x80, 0x09]))
    (caps_report, _), = read_frames(fd, 1)
    assert caps_report[1:] == caps, caps_report.hex()
    os.write(fd, frame([0x80, 0x0A]))
    (uid, _), = read_frames(fd, 1)
    assert uid[0] == 0x0A and len(uid) == 5, uid.hex()
    os.write(fd, frame([0x21, 0x00]))
    assert read_frames(fd, 1) == [(bytes([0x81, 0x00]), True)]
    os.write(fd, frame([0x21, 0x01], bad_crc=True))
    assert read_frames(fd, 1) == [(bytes([0x81, 0x03]), True)]
    # Noise before a frame and a frame cut off by a new start are skipped.
    os.write(fd, bytes([0x11, 0x22]) + frame([0x80, 0x03])[:3] + frame([0x80, 0x03]))
    assert read_frames(fd, 1) == [(bytes([0x03, 0, 0, 0]), True)]
    os.close(fd)


def check_link_faults(program):
    """NAK and result faults, a dropped connection, a damaged frame from the pad."""
    sim = Padsim(program, 'STU-430', '--fault', 'nak', 'result=2', 'drop=3', 'badcrc')
    c = sim.tcp()
    c.sendall(tcp_set([0x21, 0x01]))
    assert receive_exactly(c, 4) == bytes([0x15, 0x03, 0, 0])
    c.sendall(tcp_set([0x21, 0x01]))
    assert receive_exactly(c, 4) == bytes([0x06, 0x02, 0, 0])
    c.sendall(tcp_get(0x21))
    assert receive_exactly(c, 2) == bytes([0x21, 0x00]), 'a failed SET was carried out'
    c.settimeout(WAIT_BOUND)
    assert c.recv(1) == b'', 'the connection stays after the third request'
    c = sim.tcp()
    c.sendall(tcp_get(0x03))
    assert receive_exactly(c, 4) == bytes([0x03, 0, 0x02, 0])
    fd = sim.pty()
    os.write(fd, frame([0x80, 0x08]))
    ((info, crc_ok),) = read_frames(fd, 1)
    assert crc_ok is False and info[0] == 0x08
    os.write(fd, frame([0x80, 0x08]))
    assert read_frames(fd, 1)[0][1] is True
    os.close(fd)
    sim.stop()


def caps_bytes(maxx, maxy, maxp, width, height, extra=b''):
    return struct.pack('>5H', maxx, maxy, maxp, width, height) + extra


def main(program):
    sim = Padsim(program, 'STU-430', '--set', 'maxx=9600', 'maxy=6000', 'uid=0x01020304')
    caps17 = caps_bytes(9600, 6000, 1023, 320, 200, bytes([200, 0x09, 0xEC, 0, 0, 0]))
    check_tcp(sim, 'STU-430', caps17)
    check_key_requests_tcp(sim)
    check_pty(sim, 'STU-430', caps17)
    log = sim.log_lines()
    for expected in ('80 08', '80 09', '0a 78 56 34 12', '21 01', '80 40 04 ' + ' '.join(['00'] * 65),
                     '50 ' + ' '.join(['00'] * 67)):
        assert expected in log, 'not logged: ' + expected
    assert sim.stop() < 3

    sim = Padsim(program, 'STU-300', '--set', 'caps=11', 'name=STU-300X')
    caps11 = caps_bytes(4096, 1024, 511, 396, 100)
    check_tcp(sim, 'STU-300X', caps11)
    check_pty(sim, 'STU-300X', caps11)
    sim.stop()
    check_link_faults(program)
    print('framing checks passed')


if __name__ == '__main__':
    main(sys.argv[1])
