"""The pad's side of the RSA key exchange and its encrypted pen data,
checked with the openssl command: the wrapped session key opens with
`openssl pkeyutl -decrypt` (OAEP), pen blocks with `openssl enc -d
-aes-256-ecb -nopad`; over TCP, the pty and the USB backend; with the key
exchange's faults."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from simtool import Padsim, Pty, Tcp, Usb, wait_until

SESSION = 0x01020304
ZEROS = [0] * 64
KEY_TIME = 2  # s the pad takes to make a session key in the link checks


def openssl(*args, data=None):
    return subprocess.run(['openssl'] + list(args), input=data, capture_output=True, check=True).stdout


def host_key(folder):
    key = os.path.join(folder, 'host.pem')
    openssl('genrsa', '-out', key, '2048')
    modulus = openssl('rsa', '-in', key, '-noout', '-modulus').decode().strip().split('=')[1]
    return key, bytes.fromhex(modulus), bytes([1, 0, 1])


def send_public_key(link, n, e):
    assert link.set([0x40, 1, 0x02, 0x82] + ZEROS) == 0
    assert link.set([0x40, 2, 0, len(e)] + list(e) + [0] * (64 - len(e))) == 0
    for i in range(0, len(n), 64):
        assert link.set([0x40, 2, 1, 64] + list(n[i:i + 64])) == 0


def make_session_key(link, error_state=0, busy_for=0):
    """Sub-command 5, then the key's state polled until it is made. busy_for:
    the pad's time for the key (its "keytime", s), within which it must say
    busy; a loaded machine may only ask after it."""
    asked = time.monotonic()
    assert link.set([0x40, 5, 0, 0] + ZEROS) == 0
    first = link.get(0x50, 8)
    answered_within = time.monotonic() - asked
    assert first[0] == 0x50, first.hex()
    if answered_within < busy_for:
        assert list(first[4:7]) == [0xFA] * 3, first.hex()
    states = []

    def made():
        states[:] = list(link.get(0x50, 8)[4:7])
        return states != [0xFA] * 3
    assert wait_until(made, interval=0.05), 'the key stays busy'
    assert states == [0, 0, error_state], states


def fetch_wrapped_key(link):
    wrapped = b''
    for index in range(8):
        assert link.set([0x40, 4, 2, index] + ZEROS) == 0
        chunk = link.get(0x40, 68)
        assert chunk[:3] == bytes([0x40, 4, 2]), chunk.hex()
        if chunk[3] == 0:
            break
        wrapped += chunk[4:4 + chunk[3]]
    return wrapped


def unwrap(folder, key, wrapped):
    path = os.path.join(folder, 'wrapped.bin')
    with open(path, 'wb') as f:
        f.write(wrapped)
    return openssl('pkeyutl', '-decrypt', '-inkey', key, '-pkeyopt', 'rsa_padding_mode:oaep', '-in', path)


def decrypt_blocks(session_key, blocks):
    return openssl('enc', '-d', '-aes-256-ecb', '-nopad', '-K', session_key.hex(), data=b''.join(blocks))


def play(sim, samples):
    path = os.path.join(sim.folder, 'stroke-%d.txt' % len(samples))
    with open(path, 'w') as f:
        f.writelines('%d %d %d 1\n' % s for s in samples)
    sim.command('play ' + path)
    assert sim.read_line() == 'played %d %s' % (len(samples), path)


def six(x, y, p):
    return bytes([0x90 | (p >> 8), p & 0xFF, x >> 8, x & 0xFF, y >> 8, y & 0xFF])


def check_link(sim, link, key, n, e):
    assert link.get(0x03, 4)[1] == 0
    # Before a session key the pad does not enter the encrypted capture
    # (result 2 "wrong state"; USB: status 3).
    assert link.set([0x15] + list(SESSION.to_bytes(4, 'little'))) in (2, 3)
    assert link.get(0x03, 4)[1:3] == bytes([0, 2])
    send_public_key(link, n, e)
    make_session_key(link, busy_for=KEY_TIME)
    wrapped = fetch_wrapped_key(link)
    assert len(wrapped) == 256
    session_key = unwrap(sim.folder, key, wrapped)
    assert len(session_key) == 32

    assert link.set([0x32, 3]) == 0
    assert link.set([0x15] + list(SESSION.to_bytes(4, 'little'))) == 0
    assert link.get(0x03, 4)[1] == 2
    samples = [(100 + i, 200 + i, 300 + i) for i in range(4)]
    play(sim, samples)
    reports = link.reports(17, 4)
    assert all(r[0] == 0x33 for r in reports), [r.hex() for r in reports]
    plain = decrypt_blocks(session_key, [r[1:17] for r in reports])
    for i, s in enumerate(samples):
        block = plain[16 * i:16 * i + 16]
        assert block[:6] == six(*s), block.hex()
        assert block[10:] == bytes(6)

    # Format 0: two samples a block behind the session id; an odd one is paired with an empty one.
    assert link.set([0x32, 0]) == 0
    samples = [(1, 2, 3), (4, 5, 6), (7, 8, 9)]
    play(sim, samples)
    reports = link.reports(17, 2)
    plain = decrypt_blocks(session_key, [r[1:17] for r in reports])
    assert plain[0:4] == SESSION.to_bytes(4, 'little') and plain[16:20] == SESSION.to_bytes(4, 'little')
    assert plain[4:10] == six(*samples[0]) and plain[10:16] == six(*samples[1])
    assert plain[20:26] == six(*samples[2]) and plain[26:32] == bytes(6)

    assert link.set([0x16, 0]) == 0
    assert link.get(0x03, 4)[1] == 0
    # A second capture needs no new host key.
    make_session_key(link)
    assert unwrap(sim.folder, key, fetch_wrapped_key(link)) != session_key


def check_faults(program, key, n, e):
    sim = Padsim(program, 'STU-430', '--set', 'keytime=50', '--fault', 'plaintext=48', 'wrongsession',
                 links=('tcp',))
    link = Tcp(sim)
    send_public_key(link, n, e)
    make_session_key(link)
    plain = unwrap(sim.folder, key, fetch_wrapped_key(link))
    assert len(plain) == 48
    assert link.set([0x15] + list(SESSION.to_bytes(4, 'little'))) == 0
    play(sim, [(1, 2, 3), (4, 5, 6)])
    block = decrypt_blocks(plain[16:], [link.reports(17, 1)[0][1:17]])
    assert block[:4] != SESSION.to_bytes(4, 'little') and block[4:10] == six(1, 2, 3)
    sim.stop()

    sim = Padsim(program, 'STU-540', '--set', 'keytime=50', 'encreport=0x31', '--fault', 'keyerror=1',
                 links=('tcp',))
    link = Tcp(sim)
    send_public_key(link, n, e)
    make_session_key(link, error_state=1)
    assert link.set([0x15] + list(SESSION.to_bytes(4, 'little'))) == 2
    sim.stop()

    sim = Padsim(program, 'STU-540', '--set', 'keytime=50', '--fault', 'emptychunk', links=('tcp',))
    link = Tcp(sim)
    send_public_key(link, n, e)
    make_session_key(link)
    assert fetch_wrapped_key(link) == b''
    sim.stop()

    # A Diffie-Hellman pad reports its prime; a pad without encryption refuses 0x40.
    sim = Padsim(program, 'STU-520', links=('tcp',))
    link = Tcp(sim)
    assert link.get(0x1A, 17)[1:] == bytes.fromhex('5BE7EE4C7424203FD45760B0DF7328BA')
    assert link.set([0x40, 1, 2, 0x82] + ZEROS) == 1
    sim.stop()


def main(program):
    folder = tempfile.mkdtemp(prefix='padsim-key.')
    try:
        check_all(program, *host_key(folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print('crypto checks passed')


def check_all(program, key, n, e):
    for kind, make in (('tcp', Tcp), ('pty', Pty), ('usb', Usb)):
        sim = Padsim(program, 'STU-540', '--set', 'keytime=%d' % (KEY_TIME * 1000), links=(kind,))
        check_link(sim, make(sim), key, n, e)
        log = sim.log_lines()
        assert '40 02 00 03 01 00 01 ' + ' '.join(['00'] * 61) in log, kind
        assert sum(1 for line in log if line.startswith('40 02 01 40 ')) == 4, kind
        sim.stop()
    check_faults(program, key, n, e)


if __name__ == '__main__':
    main(sys.argv[1])
