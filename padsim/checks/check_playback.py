"""Stroke playback: a 1,000-sample stroke reaches the host complete and in
order over TCP, the pty and the USB backend at once, also when reports share
writes, each sample's write stamped in the wire log; plain report forms 0x01,
0x30 and 0x34."""
import os
import sys
import threading

from simtool import WAIT_BOUND, Padsim, read_frames, receive_exactly, tcp_get, tcp_set, usb_list, usb_open

SAMPLES = 1000


def write_stroke(sim, name, count, with_seq=False):
    path = os.path.join(sim.folder, name)
    with open(path, 'w') as f:
        f.write('# x y pressure status [seq]\n')
        for i in range(count):
            f.write('%d %d %d %d%s\n' % (i, 2 * i, i % 4096, 1, ' %d' % (500 + i) if with_seq else ''))
    return path


def collect(reader, results, key):
    results[key] = reader()


def tcp_reports(connection, size, count):
    data = receive_exactly(connection, size * count)
    return [data[i:i + size] for i in range(0, len(data), size)]


def pty_reports(fd, count):
    return [payload for payload, crc_ok in read_frames(fd, count) if crc_ok]


def usb_reports(client, count):
    reports = []
    while len(reports) < count:
        op, report = client.receive()
        assert op == 0x90, op
        reports.append(report)
    return reports


def sample_of(report, index, seq):
    pressure = index % 4096
    six = bytes([0x90 | (pressure >> 8), pressure & 0xFF, index >> 8, index & 0xFF, (2 * index) >> 8,
                 (2 * index) & 0xFF])
    assert report[1:7] == six, (index, report.hex())
    if seq is not None:
        assert report[9:11] == bytes([seq >> 8, seq & 0xFF]), (index, report.hex())


def check_all_links(program):
    sim = Padsim(program, 'STU-540', '--set', 'playrate=2000', links=('tcp', 'pty', 'usb'))
    tcp = sim.tcp()
    tcp.sendall(tcp_set([0x32, 0x03]))
    assert receive_exactly(tcp, 4)[0] == 0x06
    fd = sim.pty()
    (entry,) = usb_list(sim.ready['usb'])
    usb = usb_open(sim.ready['usb'], entry[3], op=0x03)
    usb.connection.settimeout(WAIT_BOUND)
    results = {}
    threads = [threading.Thread(target=collect, args=(lambda: tcp_reports(tcp, 11, SAMPLES), results, 'tcp')),
               threading.Thread(target=collect, args=(lambda: pty_reports(fd, SAMPLES), results, 'pty')),
               threading.Thread(target=collect, args=(lambda: usb_reports(usb, SAMPLES), results, 'usb'))]
    for t in threads:
        t.start()
    stroke = write_stroke(sim, 'stroke.txt', SAMPLES)
    sim.command('play ' + stroke)
    assert sim.read_line() == 'played %d %s' % (SAMPLES, stroke)
    for t in threads:
        t.join(30)
    for link in ('tcp', 'pty', 'usb'):
        reports = results[link]
        assert len(reports) == SAMPLES, (link, len(reports))
        for i, report in enumerate(reports):
            assert report[0] == 0x34, (link, report.hex())
            sample_of(report, i, i + 1)
    # Given sequence numbers are sent as they are.
    stroke = write_stroke(sim, 'numbered.txt', 3, with_seq=True)
    sim.command('play ' + stroke)
    assert sim.read_line() == 'played 3 ' + stroke
    for i, report in enumerate(tcp_reports(tcp, 11, 3)):
        sample_of(report, i, 500 + i)
    sim.command('play ' + os.path.join(sim.folder, 'missing.txt'))
    assert sim.read_line().startswith('play failed: ')
    sim.stop()


def check_shared_writes(program):
    """Seven reports a write on TCP; format 0 as 0x30 on the pty."""
    sim = Padsim(program, 'STU-430', '--set', 'playrate=1000', 'penreport=0x30', '--fault', 'coalesce=7')
    tcp = sim.tcp()
    # Reports go to a host the simulator has taken: its answer shows it has.
    tcp.sendall(tcp_get(0x03))
    assert receive_exactly(tcp, 4)[0] == 0x03
    fd = sim.pty()
    results = {}
    threads = [threading.Thread(target=collect, args=(lambda: tcp_reports(tcp, 9, 100), results, 'tcp')),
               threading.Thread(target=collect, args=(lambda: pty_reports(fd, 100), results, 'pty'))]
    for t in threads:
        t.start()
    stroke = write_stroke(sim, 'stroke.txt', 100)
    sim.command('play ' + stroke)
    assert sim.read_line() == 'played 100 ' + stroke
    for t in threads:
        t.join(30)
    for link in ('tcp', 'pty'):
        assert len(results[link]) == 100, link
        for i, report in enumerate(results[link]):
            assert report[0] == 0x30 and len(report) == 9, report.hex()
            sample_of(report, i, None)
    wire = open(os.path.join(sim.folder, 'wire.log')).read().splitlines()
    tcp_writes = [line for line in wire if ' tcp out 30 ' in line]
    assert len(tcp_writes) == 15, len(tcp_writes)  # 14 of 7 reports and one of 2
    # Every sample is stamped once, in order, after its shared write, with
    # the time that write began.
    sent = [(index, line) for index, line in enumerate(wire) if ' pen sent ' in line]
    assert [int(line.split()[-1]) for _, line in sent] == list(range(1, 101)), sent[:10]
    write_lines = [index for index, line in enumerate(wire) if ' tcp out 30 ' in line]
    for number, (index, line) in enumerate(sent, start=1):
        write = write_lines[min((number + 6) // 7, 15) - 1]
        assert write < index, (number, line)
        assert float(line.split()[0]) <= float(wire[write].split()[0]), (number, line)
    sim.stop()


def main(program):
    check_all_links(program)
    check_shared_writes(program)
    print('playback checks passed')


if __name__ == '__main__':
    main(sys.argv[1])
