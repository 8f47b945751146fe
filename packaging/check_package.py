#!/usr/bin/env python3
"""Checks the Debian package that scripts/package built (the argument: its
build folder, build/package).

- lintian reports no error (its whole report is shown);
- the package holds what packaging/contents.txt lists below /usr, and the
  files of docs/ below /usr/share/doc/harvox3/docs/, nothing else; it
  depends on FreeImage, which the programs load at run time;
- the FreeRDP add-in link of `xfreerdp /vc:harvox` names the plug-in, which
  exports VirtualChannelEntry and VirtualChannelEntryEx and, loaded by the
  link's path, finds every library it needs; the postinst names the line
  that xrdp.ini lacks and changes nothing;
- unpacked into a scratch root, its programs run: "-version", a "-server"
  with mock devices that answers on a free loopback port, and one with pads
  whose search finds the packaged driver library; the FreeImage link, put
  in place, names the system's FreeImage.

Ends with one line "package: N passed, N failed"; exit code 1 when a check
failed."""
import glob
import http.client
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# The bound of every wait: never reached when all is well.
WAIT_BOUND = 30


def expected_contents():
    paths = set()
    with open(os.path.join(HERE, "contents.txt"), encoding="utf-8") as listing:
        for line in listing:
            line = line.strip()
            if line and not line.startswith("#"):
                paths.add("usr/" + line)
    docs = os.path.join(SOURCE, "docs")
    for folder, _, files in os.walk(docs):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), docs)
            paths.add("usr/share/doc/harvox3/docs/" + relative)
    return paths


def package_contents(deb):
    """The files and links of the package (not its folders)."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
    paths = set()
    for line in listing.splitlines():
        # "-rw-r--r-- root/root 472 2026-12-15 14:29 ./usr/share/doc/harvox3/copyright"
        # and for links "... ./usr/lib/harvox3/x.so -> target".
        fields = line.split(None, 5)
        if fields[0].startswith("d"):
            continue
        paths.add(fields[5].split(" -> ")[0][2:])
    return paths


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def post(port, path, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_BOUND)
    try:
        connection.request("POST", path, body=body)
        return connection.getresponse().read().decode()
    finally:
        connection.close()


class Server:
    """A packaged Harvox3 -server in the scratch root, its standard error in
    a file; started on a free port (again on another one when a port was
    taken meanwhile), stopped with SIGTERM."""

    def __init__(self, program, configuration, environment, folder):
        self.error_file = os.path.join(folder, "server.err")
        for _ in range(5):
            self.port = free_port()
            with open(self.error_file, "wb") as error:
                self.process = subprocess.Popen(
                    [program, "-server", "port=%d%s" % (self.port, configuration)],
                    cwd=folder, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=error)
            deadline = time.monotonic() + WAIT_BOUND
            while time.monotonic() < deadline and self.process.poll() is None and "listens on" not in self.errors():
                time.sleep(0.05)
            if self.process.poll() is None or "address already in use" not in self.errors():
                return

    def errors(self):
        with open(self.error_file, encoding="utf-8", errors="replace") as error:
            return error.read()

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(WAIT_BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


# Where FreeRDP 2 of Debian 12 loads the add-in of `xfreerdp /vc:harvox`.
FREERDP_ADD_IN = "usr/lib/x86_64-linux-gnu/freerdp2/libharvox-client.so"


def check_freerdp_add_in(check, root):
    add_in = os.path.join(root, FREERDP_ADD_IN)
    link = os.readlink(add_in) if os.path.islink(add_in) else "(not a link)"
    check("the FreeRDP add-in link names the plug-in", link == "../../harvox3/libzerr64.so", link)
    symbols = subprocess.run(["nm", "-D", "--defined-only", add_in], capture_output=True, text=True)
    names = {line.split()[-1] for line in symbols.stdout.splitlines() if line.strip()}
    check("the plug-in exports VirtualChannelEntry and VirtualChannelEntryEx",
          {"VirtualChannelEntry", "VirtualChannelEntryEx"} <= names, symbols.stdout + symbols.stderr)
    # Loaded as FreeRDP loads it, by the link's path, with no library path:
    # its run path finds the libraries in lib/harvox3.
    loaded = subprocess.run(
        [sys.executable, "-c", "import ctypes, os, sys; ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW)", add_in],
        env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=WAIT_BOUND)
    check("the add-in loads by FreeRDP's path with its libraries", loaded.returncode == 0, loaded.stderr)


def check_postinst(check, deb, scratch):
    control = os.path.join(scratch, "control")
    subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
    postinst = os.path.join(control, "postinst")
    ini = os.path.join(scratch, "xrdp.ini")
    text = "[Globals]\nport=3389\n\n[Channels]\nrdpdr=true\n"
    with open(ini, "w", encoding="utf-8") as out:
        out.write(text)

    def configure():
        return subprocess.run(["sh", postinst, "configure"], env={"PATH": "/usr/bin:/bin", "HARVOX_XRDP_INI": ini},
                              capture_output=True, text=True, timeout=WAIT_BOUND)

    told = configure()
    with open(ini, encoding="utf-8") as read:
        unchanged = read.read() == text
    check("the postinst names the [Channels] line that xrdp.ini lacks and leaves the file alone",
          told.returncode == 0 and "KVRvc1=true" in told.stdout and unchanged, told.stdout + told.stderr)
    with open(ini, "a", encoding="utf-8") as out:
        out.write("KVRvc1=true\n")
    told = configure()
    check("the postinst is silent once xrdp.ini lets the channel through",
          told.returncode == 0 and told.stdout == "", told.stdout + told.stderr)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "package"))
    packages = glob.glob(os.path.join(build, "harvox3_*.deb"))
    if len(packages) != 1:
        print("check_package: expected one harvox3_*.deb in %s, found %s" % (build, packages or "none"))
        return 2
    deb = packages[0]
    results = []

    def check(name, passed, detail=""):
        results.append(passed)
        print("%s: %s%s" % ("ok" if passed else "FAILED", name, "" if passed or not detail else "\n" + detail))

    began = time.monotonic()
    lintian = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True)
    print(lintian.stdout, end="")
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E: ")]
    check("lintian reports no error", lintian.returncode == 0 and not errors, lintian.stderr)

    found = package_contents(deb)
    expected = expected_contents()
    check("the package holds the listed files", found == expected,
          "missing: %s\nnot listed: %s" % (sorted(expected - found), sorted(found - expected)))
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True, text=True).stdout
    check("it depends on FreeImage", re.search(r"(^|, )libfreeimage3\b", depends) is not None, depends)

    with tempfile.TemporaryDirectory(prefix="harvox3-package.") as scratch:
        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        bin_folder = os.path.join(root, "usr", "bin")
        link = os.readlink(os.path.join(root, "usr", "lib", "harvox3", "libKVFreeImage_1.so"))
        check("the FreeImage link, installed, names the system's FreeImage",
              not link.startswith("/") and os.path.isfile(os.path.normpath(os.path.join("/usr/lib/harvox3", link))), link)
        state = {}
        for name in ("registry", "pipe", "run", "home", "etc", "work"):
            state[name] = os.path.join(scratch, name)
            os.mkdir(state[name])
        environment = {
            "PATH": "/usr/bin:/bin",
            "HOME": state["home"],
            "HARVOX_REGISTRY_DIR": state["registry"],
            "HARVOX_PIPE_DIR": state["pipe"],
            "HARVOX_RUN_DIR": state["run"],
            "HARVOX_SYSTEM_DIR": state["etc"],
            "HARVOX_WINDOWS_DIR": state["etc"],
        }
        if "HARVOX_TEST_NETWORK" in os.environ:
            environment["HARVOX_TEST_NETWORK"] = os.environ["HARVOX_TEST_NETWORK"]

        check_freerdp_add_in(check, root)
        check_postinst(check, deb, scratch)

        for program, line in (("Harvox3", "Harvox3 3.0.2.14 -- "), ("Plimsor", "Harvox3 3.0.2.14")):
            version = subprocess.run([os.path.join(bin_folder, program), "-version"], env=environment,
                                     capture_output=True, text=True, timeout=WAIT_BOUND)
            check("%s -version" % program, version.returncode == 0 and version.stdout.startswith(line),
                  version.stdout + version.stderr)

        server = Server(os.path.join(bin_folder, "Harvox3"), ";samples=2", environment, state["work"])
        try:
            started = post(server.port, "/capture/start", "{}")
            selected = post(server.port, "/capture", '{"action":"select","dev":0}')
        except OSError as error:
            started = selected = str(error)
        code = server.stop()
        check("-server with mock devices answers on 127.0.0.1:%d" % server.port,
              started == '{"start":{"version":[1,0]}}' and "MockDevice" in selected and code == 0,
              "%s\n%s\nexit code %s\n%s" % (started, selected, code, server.errors()))

        # No Tablet.ini anywhere it is looked for, so the empty list's reason
        # is the next one after the driver library was found.
        server = Server(os.path.join(bin_folder, "Harvox3"), "", environment, state["work"])
        try:
            post(server.port, "/capture/start", "{}")
            listed = post(server.port, "/capture", '{"action":"enumerate"}')
        except OSError as error:
            listed = str(error)
        server.stop()
        reason = server.errors()
        check("-server with pads finds the packaged driver library",
              listed == '{"enumerate":[]}' and "enumerate found no device: no Tablet.ini found" in reason,
              listed + "\n" + reason)

    passed = sum(results)
    print("package: checked in %.1f s" % (time.monotonic() - began))
    print("package: %d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
