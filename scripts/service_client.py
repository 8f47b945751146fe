"""A client of the capture API for the measuring scripts: loopback only.

Also starts the console front end with folders of its own and, for the runs
with a pad, the pad simulator on a loopback port.
"""
import os
import socket
import subprocess
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_release():
    """The optimised tree build/release with the service program, built now."""
    build = os.path.join(ROOT, "build", "release")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DHARVOX_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("HARVOX_JOBS", str(os.cpu_count()))
    subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "Harvox3", "KVFreeImage_1"], check=True)
    return build


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connect(port, timeout=60):
    client = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def post(path, body):
    data = body.encode() if isinstance(body, str) else body
    return b"POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (path.encode(), len(data)) + data


def read_answer(client):
    """One answer by Content-Length; b'' when the connection ends first."""
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = client.recv(65536)
        if not chunk:
            return b""
        received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = client.recv(65536)
        if not chunk:
            return b""
        body += chunk
    return head + b"\r\n\r\n" + body


def exchange(port, path, body, timeout=60):
    with connect(port, timeout) as client:
        client.sendall(post(path, body))
        return read_answer(client)


def service_environment(folder):
    """The environment of a service whose store, pipes and run files lie in
    the folder (made here)."""
    environment = dict(os.environ)
    for name, sub in (("HARVOX_REGISTRY_DIR", "registry"), ("HARVOX_PIPE_DIR", "pipe"), ("HARVOX_RUN_DIR", "run")):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        environment[name] = os.path.join(folder, sub)
    return environment


def start_service(build, configuration, environment, folder=None, stderr=subprocess.DEVNULL):
    """Harvox3 -server with the configuration, once it answers
    "/capture/start" on its port (given in the configuration as port=P);
    what it writes to standard error (its log in a console) goes to stderr."""
    port = int(configuration.split("port=")[1].split(";")[0])
    service = subprocess.Popen([os.path.abspath(os.path.join(build, "bin", "Harvox3")), "-server", configuration],
                               env=environment, cwd=folder, stderr=stderr)
    deadline = time.time() + 30
    while True:
        try:
            exchange(port, "/capture/start", "{}")
            return service
        except OSError:
            if time.time() > deadline or service.poll() is not None:
                service.kill()
                raise
            time.sleep(0.1)


def start_worker(build, environment, session, keys="", stderr=subprocess.DEVNULL):
    """A session worker for the session (`Harvox3 -session -d`) with mock
    devices, configured with the keys besides "forward"."""
    configuration = f"forward={session}" + (f";{keys}" if keys else "")
    return subprocess.Popen([os.path.abspath(os.path.join(build, "bin", "Harvox3")), "-session", "-d", configuration],
                            env=environment, stderr=stderr)


def wait_for_worker(port, worker, wait=30):
    """Until the service on the port reaches the worker: "/capture/start" is
    answered 200."""
    deadline = time.monotonic() + wait
    while not exchange(port, "/capture/start", "{}", timeout=wait).startswith(b"HTTP/1.1 200"):
        if time.monotonic() > deadline or worker.poll() is not None:
            raise RuntimeError("the worker does not answer")
        time.sleep(0.05)


def start_padsim(build, arguments):
    """padsim on a free loopback port: (process, "127.0.0.1:<port>")."""
    pad = subprocess.Popen([os.path.join(build, "bin", "padsim"), "--model", "STU-540", "--tcp", "127.0.0.1:0",
                            *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = pad.stdout.readline().strip()
    if not line.startswith("ready tcp "):
        pad.kill()
        raise RuntimeError(f"padsim did not start: {line!r}")
    return pad, line[len("ready tcp "):]


def stop(process):
    process.kill()
    process.wait()


def process_tree(pid):
    """The process and its children (nginx's master and its workers)."""
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            pids += [int(child) for child in children.read().split()]
    except OSError:
        pass
    return pids


def thread_count(pid):
    """The threads of the process now, from /proc (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pids):
    """User and system time of the processes so far, their threads included."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")
