#!/usr/bin/env python3
"""Test equipment: a local user who floods a capture API on a loopback port,
run as another user by scripts/bench-connections.

  flood_clients.py lock PORT COUNT
  flood_clients.py receiving PORT COUNT
  flood_clients.py agreement PORT COUNT PRIME

lock       starts a session, selects the first pad and captures, reading the
           stream (and starting again whenever the capture ends); while it
           runs, COUNT connections each wait with an "enumerate" for the
           session lock that the capture holds. An answered one is sent again
           on a new connection once a capture runs again.
receiving  COUNT connections that each send a request (OPTIONS), read its
           answer and send the first byte of the next one; each is opened
           again as soon as the server closes it.
agreement  COUNT "/capture/start" requests at once, each with a key agreement
           in the group of PRIME (hexadecimal digits) with generator 2, each
           sent again on a new connection once answered.

Prints "ready" once the flood stands (COUNT requests wait for their
answers; for lock, while a capture runs, and again each time a new capture
runs) and the server has taken them in: none sent more than READ_WITHIN ago
is still unread at its end of the connection, as /proc/net/tcp tells. Sent
is not enough: a server still taking in thousands of new connections has
not read them, and a page's request that comes then waits behind them, not
behind the requests at the lock. (Requests the server refuses, over its
bound, come again at once and are not waited for.) At the end of its
standard input it prints one line of counts and ends. Only loopback
traffic.
"""
import asyncio
import resource
import secrets
import sys
import time

HOST = "127.0.0.1"
SERVER_LOOK = 0.2  # seconds between looks whether the server has read the requests
READ_WITHIN = 1.0  # seconds after which a request the server has not read means it is still taking them in

# A safe prime of 4088 bits (openssl dhparam 4088), under the service's cap
# of 4096 bits and of no standard group: its check costs seconds.
PRIME_4088 = (
    "F63B2F56019548DADEF1150301EEF32D0DAA2C61540498D526162A54A43EA755E6656C1E5517F0B81DE4854173F7D4E2"
    "5AFA5E624025A1D40F8C0CDBC75E60C48BB293A0D81AC5925F1FB835864E2FF2D8CC72563695E122D2B23A74399F8D6A"
    "DDA978E857026193BFBEB21F32FE053B1298622B13F7C3EA692908A659F02F770C8D6F35BB810431F93F1EC91D56BCD1"
    "BD2DFE438514D06C8294DCC1CBFBEBE9625C29A7C4EE679F281EB703039F446DD711FEB321BF850A1032C12690E20251"
    "9D0285EC072C963177FB731061C6500E0693782C93F1639C9743C1AC5E576D1711D878B9C03FD08A8B6555930A641198"
    "F72A02ECA6F4DAE37A61ED8B0DC56E0E1D9BE49593420ECD71197553EA1B87CFE43805A9652775A55744467A658B3FA9"
    "64A9DFEF1F6F51430168996C328B5A41B32FBF83BC6ADF549C074E20042EEE93EDFB4209A4A7F261FFEE717CDC26463F"
    "E2936CB48B2C9D0D2752F2946619363091DEDCA347B058057165FE0A0B647FF0C146FEE510825E9B637026A9FD0681C4"
    "BBAB2C97B386E7A6565A5E92988D071C5223F075C1C5F7B9E7C883BCEC461A2436008CEFABBE2A54F9E2557F15D8CC1D"
    "7A3BFF95A5FA68E93943A75812FC0563AE010E2193B57D5733FBDD5F84234CC93A3695410805F5C515CDE07E61EF70FA"
    "56352CBD632EAA1948F480035D2492C65272B1DCF016CBF106E79E4425A5DF"
)


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def unread_by_server(port, client_ports):
    """The client ports among client_ports whose connection to the server's
    port the server has not yet accepted and read to the end."""
    read = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
            if state == "01" and int(local.split(":")[1], 16) == port and queues.endswith(":00000000"):
                read.add(int(remote.split(":")[1], 16))
    return client_ports - read


def post(path, body):
    return b"POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (path.encode(), len(body)) + body


async def read_answer(reader):
    """One answer by Content-Length; its head."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    return head


async def read_chunks(reader):
    """A chunked body, to its last chunk."""
    while True:
        size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
        await reader.readexactly(size + 2)
        if size == 0:
            return


class Flood:
    """Counts, and "ready" each time count requests wait for their answers
    and the server has taken them in (for the lock flood: while the capture
    that runs now holds the lock). A client that the server closed before
    an answer (over its bound) counts as in: a server whose bound carries
    fewer than count connections stands once all it holds wait and it has
    refused each of the others, since the capture began."""

    def __init__(self, port, count, need_capture=False):
        self.port = port
        self.count = count
        self.client_ports = {}  # of the requests sent that wait for their end: when each was sent
        self.stood = False  # all count clients were in at once since the capture began
        self.in_ = set()  # the clients whose request waits
        self.refused = set()  # the clients closed without an answer since the capture began
        self.waiting_when_ready = []
        self.need_capture = need_capture
        self.sent = 0
        self.answered = 0
        self.reopened = 0
        self.failed = 0
        self.captures = 0
        self.told = False
        self.capturing = asyncio.Event()

    def capture_began(self):
        self.captures += 1
        self.told = False
        self.refused = set()
        self.stood = self.all_in()
        self.capturing.set()

    def all_in(self):
        return len(self.in_ | self.refused) >= self.count

    def one_sent(self, client, client_port):
        self.sent += 1
        self.in_.add(client)
        self.client_ports[client_port] = time.monotonic()
        self.stood = self.stood or self.all_in()

    def one_done(self, client, client_port):
        self.in_.discard(client)
        self.client_ports.pop(client_port, None)

    def one_refused(self, client):
        self.failed += 1
        self.refused.add(client)
        self.stood = self.stood or self.all_in()

    def taken_in(self):
        now = time.monotonic()
        old = {port for port, sent in self.client_ports.items() if now - sent > READ_WITHIN}
        return not unread_by_server(self.port, old)

    def tell(self):
        if not self.told and self.stood and (self.capturing.is_set() or not self.need_capture) and self.taken_in():
            self.told = True
            self.waiting_when_ready.append(len(self.in_))
            print("ready", flush=True)

    async def watch(self):
        """Tells once the server has read what stands."""
        while True:
            self.tell()
            await asyncio.sleep(SERVER_LOOK)

    def counts(self):
        return (f"sent {self.sent} answered {self.answered} reopened {self.reopened} failed {self.failed} "
                f"captures {self.captures} waiting when ready {min(self.waiting_when_ready, default=0)}-"
                f"{max(self.waiting_when_ready, default=0)}")


async def connection(port):
    return await asyncio.open_connection(HOST, port, limit=1 << 20)


async def capturing(port, flood):
    """Start, select, capture; read the stream; again."""
    while True:
        writer = None
        try:
            reader, writer = await connection(port)
            writer.write(post("/capture/start", b"{}"))
            await read_answer(reader)
            writer.write(post("/capture", b'{"action":"select","dev":0}'))
            await read_answer(reader)
            writer.write(post("/capture", b'{"action":"capture","sampleFormat":"json"}'))
            head = await reader.readuntil(b"\r\n\r\n")
            if b"chunked" in head.lower():
                flood.capture_began()
                await read_chunks(reader)
        except (OSError, ValueError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            flood.failed += 1
        finally:
            flood.capturing.clear()
            if writer is not None:
                writer.close()
        await asyncio.sleep(0.05)


async def one_after_another(port, flood, send, settle, counter, gate=None):
    """Connections one after another: send writes what the flood sends on
    each, settle waits for the end that the flood stands in (an answer, or
    the close); each one that got there counts in the flood's counter."""
    me = object()
    while True:
        if gate is not None:
            await gate.wait()
        writer = None
        try:
            reader, writer = await connection(port)
            await send(reader, writer)
            await writer.drain()
            client_port = writer.get_extra_info("sockname")[1]
            flood.one_sent(me, client_port)
            try:
                await settle(reader)
            finally:
                flood.one_done(me, client_port)
            setattr(flood, counter, getattr(flood, counter) + 1)
        except (OSError, ValueError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            flood.one_refused(me)
            await asyncio.sleep(0.1)
        finally:
            if writer is not None:
                writer.close()


def posting(path, body):
    async def send(reader, writer):
        writer.write(post(path, body))
    return send


def waiting_enumerate(port, flood):
    return one_after_another(port, flood, posting("/capture", b'{"action":"enumerate"}'), read_answer,
                             "answered", gate=flood.capturing)


async def one_byte_of_a_second_request(reader, writer):
    writer.write(b"OPTIONS /capture/start HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
    await read_answer(reader)
    writer.write(b"P")


async def until_closed(reader):
    await reader.read()


def receiving(port, flood):
    return one_after_another(port, flood, one_byte_of_a_second_request, until_closed, "reopened")


def agreement_body(prime_hex):
    p = int(prime_hex, 16)
    a = pow(2, 2 + secrets.randbelow(p - 4), p)
    return b'{"encrypt":true,"encode":"Base16","g":2,"p":"%s","A":"%x"}' % (prime_hex.encode(), a)


def agreeing(port, flood, body):
    return one_after_another(port, flood, posting("/capture/start", body), read_answer, "answered")


async def run(kind, port, count, prime_hex):
    flood = Flood(port, count, need_capture=kind == "lock")
    if kind == "lock":
        tasks = [capturing(port, flood)] + [waiting_enumerate(port, flood) for _ in range(count)]
    elif kind == "receiving":
        tasks = [receiving(port, flood) for _ in range(count)]
    else:
        body = agreement_body(prime_hex)
        tasks = [agreeing(port, flood, body) for _ in range(count)]
    running = [asyncio.ensure_future(task) for task in tasks + [flood.watch()]]
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for task in running:
        task.cancel()
    await asyncio.gather(*running, return_exceptions=True)
    print(flood.counts(), flush=True)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("lock", "receiving", "agreement") or \
            (sys.argv[1] == "agreement") != (len(sys.argv) == 5):
        print(__doc__, file=sys.stderr)
        return 2
    raise_descriptor_limit()
    asyncio.run(run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] if len(sys.argv) == 5 else None))
    return 0


if __name__ == "__main__":
    sys.exit(main())
