"""A simulator started on the pty link and USB socket of one still running
takes both paths over, and the end of the first one leaves them to it: a
test that starts a new pad before the old one has ended keeps reaching the
new one."""
import os
import sys

from simtool import Padsim, Pty, usb_list


def model(sim):
    return Pty(sim).get(0x08, 10)[1:10].rstrip(b'\0').decode()


def main(program):
    first = Padsim(program, 'STU-540', links=('pty', 'usb'))
    second = Padsim(program, 'STU-430', links=('pty', 'usb'), folder=first.folder)
    assert second.ready == first.ready, (first.ready, second.ready)
    first.process.terminate()
    assert first.process.wait(30) == 0
    for kind in ('pty', 'usb'):
        assert os.path.lexists(second.ready[kind]), 'the first simulator took the %s path with it' % kind
    assert model(second) == 'STU-430'
    (entry,) = usb_list(second.ready['usb'])
    assert entry[2].lower() == '00a4', entry
    second.stop()
    print('restart checks passed')


if __name__ == '__main__':
    main(sys.argv[1])
