"""padsim's command line: the help on standard output with exit status 0,
a wrong command line refused with the usage on standard error and exit
status 2."""
import subprocess
import sys

from simtool import WAIT_BOUND

USAGE = "usage: padsim --model STU-300|430|500|520|530|540"


def run(program, *arguments):
    return subprocess.run([program, *arguments], capture_output=True, text=True, timeout=WAIT_BOUND)


def main(program):
    for option in ("-h", "--help"):
        done = run(program, option)
        assert done.returncode == 0, (option, done.returncode, done.stderr)
        assert done.stderr == "", (option, done.stderr)
        assert done.stdout.startswith(USAGE), done.stdout
        # The links, the settings and the faults.
        for listed in ("--log FILE", "--set key=value", "playrate", "--fault knob[=value]", "neverready", "flood[=N]"):
            assert listed in done.stdout, (listed, done.stdout)
    for option in ("-version", "--version"):
        done = run(program, option)
        assert done.returncode == 0, (option, done.returncode, done.stderr)
        assert done.stdout == "padsim 3.0.2.14\n", (option, done.stdout)
    for arguments in ((), ("--help", "--model", "STU-540"), ("--version", "--model", "STU-540"), ("--model",), ("--bogus", "x")):
        done = run(program, *arguments)
        assert done.returncode == 2, (arguments, done.returncode)
        assert done.stdout == "", (arguments, done.stdout)
        assert done.stderr.startswith(USAGE), (arguments, done.stderr)


if __name__ == "__main__":
    main(sys.argv[1])
