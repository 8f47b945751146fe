"""The image receiver, fed by an uploader of the check's own: raw, zlib and
run-length monochrome images, zlib and raw RGB565 colour images, in 256-byte
and big chunks and as one bulk transfer; the dumps show the pixels sent."""
import os
import random
import sys
import zlib

from simtool import Padsim, Pty, Tcp, Usb, wait_until

# Run-length codes and the images they stand for.
RLE_EXAMPLES = [
    ('0020', bytes(4)),
    ('c3ffff', b'\xff' * 2),
    ('c100b0ff002bff0059ff4471', bytes(300)),
    ('cb' + '0f' * 10, b'\x0f' * 10),
    ('57', b'\xff' * 10 + b'\xfe'),
    ('570150', b'\xff' * 10 + b'\xfe' + b'\xff' * 10),
    ('c00030', b'\xff' * 30),
    ('00a0c2a000a0', bytes(20) + b'\xa0' + bytes(20)),
]


def upload(link, mode, data, chunk=256):
    assert link.set([0x25, mode]) == 0
    step = chunk - 3
    pieces = 0
    for at in range(0, len(data), step):
        piece = data[at:at + step]
        message = bytes([0x26, len(piece) & 0xFF, len(piece) >> 8]) + piece
        if chunk <= 256:
            message += bytes(256 - len(message))
        assert link.set(message) == 0
        pieces += 1
    result = link.set([0x27, 0])
    return result, pieces


def read_dump(path):
    with open(path, 'rb') as f:
        data = f.read()
    magic, size, rest = data.split(b'\n', 2)
    width, height = map(int, size.split())
    if magic == b'P6':
        maxval, pixels = rest.split(b'\n', 1)
        assert maxval == b'255'
        return width, height, pixels
    assert magic == b'P4'
    return width, height, rest


def wait_ready(link):
    assert wait_until(lambda: link.get(0x03, 4)[1] == 0), 'the pad stays busy after an image'


def expect_mono(sim, number, width, height, rows):
    w, h, pixels = read_dump(os.path.join(sim.folder, 'dump', 'image-%d.pbm' % number))
    assert (w, h) == (width, height)
    assert pixels == bytes(255 - b for b in rows), 'image %d differs' % number


def expect_color(sim, number, width, height, rgb565):
    w, h, pixels = read_dump(os.path.join(sim.folder, 'dump', 'image-%d.ppm' % number))
    assert (w, h) == (width, height)
    expected = bytearray()
    for i in range(0, len(rgb565), 2):
        v = (rgb565[i] << 8) | rgb565[i + 1]
        expected += bytes([(v >> 11) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3])
    assert pixels == bytes(expected), 'image %d differs' % number


def start(program, model, *args, links=('tcp', 'pty')):
    return Padsim(program, model, '--set', 'imagetime=20', *args, links=links, dump=True)


def check_monochrome(program):
    rng = random.Random(5)
    sim = start(program, 'STU-430')
    tcp, pty = Tcp(sim), Pty(sim)
    noise = bytes(rng.randrange(256) for _ in range(8000))
    white = b'\xff' * 8000
    cases = [(tcp, 0, noise, noise, 256, 32), (pty, 0, noise, noise, 7087, 2),
             (tcp, 1, zlib.compress(white, 9), white, 256, 1), (pty, 1, zlib.compress(noise, 9), noise, 7087, 2)]
    for number, (link, mode, coded, shown, chunk, pieces) in enumerate(cases, 1):
        assert upload(link, mode, coded, chunk) == (0, pieces), (number, mode)
        expect_mono(sim, number, 320, 200, shown)
        wait_ready(link)
        assert 'image mode=%d coded=%d pieces=%d' % (mode, len(coded), pieces) in sim.log_lines()
    # Wrong sizes: last result 0x10, nothing shown.
    for mode, coded in ((0, noise[:7999]), (0, noise + b'\0'), (1, zlib.compress(noise[:7999])), (0x12, noise)):
        assert upload(tcp, mode, coded) == (0x10, (len(coded) + 252) // 253)
        assert tcp.get(0x03, 4)[2] == 0x10
        wait_ready(tcp)
    assert not os.path.exists(os.path.join(sim.folder, 'dump', 'image-5.pbm'))
    assert tcp.set([0x20, 0]) == 0 and 'display cleared' in sim.log_lines()
    sim.stop()


def check_run_length(program):
    sim = start(program, 'STU-300', '--set', 'lcd=8x300')
    tcp = Tcp(sim)
    for number, (code, image) in enumerate(RLE_EXAMPLES, 1):
        assert upload(tcp, 255, bytes.fromhex(code)) == (0, 1), code
        expect_mono(sim, number, 8, 300, image + bytes(300 - len(image)))
        wait_ready(tcp)
    sim.stop()


def check_color(program):
    rng = random.Random(9)
    sim = start(program, 'STU-540', links=('tcp', 'pty', 'usb'))
    tcp, pty, usb = Tcp(sim), Pty(sim), Usb(sim)
    pixels = bytes(rng.randrange(256) for _ in range(800 * 480 * 2))
    assert upload(tcp, 3, zlib.compress(pixels, 9), 7087)[0] == 0
    expect_color(sim, 1, 800, 480, pixels)
    wait_ready(tcp)
    assert upload(pty, 0x02, pixels, 7087) == (0, (len(pixels) + 7083) // 7084)
    expect_color(sim, 2, 800, 480, pixels)
    wait_ready(pty)
    assert usb.set([0x25, 0x12]) == 0
    assert usb.control.request(0x07, pixels) == (0x87, b'\x00')
    assert usb.set([0x27, 0]) == 0
    expect_color(sim, 3, 800, 480, pixels)
    assert 'image mode=18 coded=768000 pieces=1' in sim.log_lines()
    sim.stop()


def main(program):
    check_monochrome(program)
    check_run_length(program)
    check_color(program)
    print('image checks passed')


if __name__ == '__main__':
    main(sys.argv[1])
