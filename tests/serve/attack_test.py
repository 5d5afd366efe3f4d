#!/usr/bin/env python3
"""kovhasp serve against attackers, as a table: each row says what the
attacker gets, and a normal scrape on a fresh connection beside it must
still be answered, kovhasp_up 1, within its time-out.  Then the limits that
only a stalled or dripping service shows: the scrape time-out header
clamped to --timeout, SIGTERM with 64 requests waiting.

    attack_test.py CASE --tool PATH --emulator PATH --isolate PATH --work DIR ...

CASE: attacks (the hardening rows), limits, or table (the attack table:
the honest scraper's share and the resident memory for each row, measured
on the release build, for docs/reliability.md).  Run it through tests/isolate: every
address is the namespace's own loopback (127.0.0.0/8).
"""
import base64
import concurrent.futures
import http.client
import os
import re
import selectors
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness
import serve_test
from harness import check, get, metrics, value_of, wait_until

PORT = serve_test.PORT
BASE = serve_test.BASE
HEAD = b"Host: localhost\r\n"


def big_page(path, features):
    """A licence manager page of `features` records, eight keys."""
    rows = []
    for i in range(features):
        rows.append('{"ndx":"%d","fid":"%d","haspid":"%d","ven":"48213","prname":"Product %d",'
                    '"isloc":"1","ip":"127.0.0.1","unusable":"0","acc":"Loc Net",'
                    '"lic":"Time Period (90 days) Start: Mon Dec 1, 2026 8:00 End: Mon Mar 1, 2027 8:00"}'
                    % (i + 1, i % 65536, 700000001 + i % 8, i % 50))
    with open(path, "w") as f:
        f.write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n")
        f.write("[\n" + ",\n".join(rows) + "\n]\n")
    return path


DEADLINE = [3.0]  # a fresh scrape's time-out: longer for a page that scans slowly


SCRAPERS = [0]


def fresh(what, timeout=None, record=True):
    """A normal scrape on a fresh connection, from an address of its own
    (another Prometheus): answered, up, within its time-out."""
    timeout = timeout or DEADLINE[0]
    SCRAPERS[0] += 1
    source = "127.0.1.%d" % (1 + SCRAPERS[0] % 250)
    try:
        start = time.monotonic()
        c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout, source_address=(source, 0))
        try:
            c.request("GET", "/metrics", headers={"X-Prometheus-Scrape-Timeout-Seconds": str(timeout)})
            r = c.getresponse()
            status, body = r.status, r.read()
        finally:
            c.close()
        seconds = time.monotonic() - start
    except (OSError, http.client.HTTPException) as e:
        (check if record else say)(False, "%s: the scrape beside it failed: %r" % (what, e))
        return False
    up = value_of(metrics(body.decode()), "kovhasp_up")
    return (check if record else say)(status == 200 and up == 1 and seconds < timeout,
                                      "%s: the scrape beside it: %d, kovhasp_up %r after %.2f s" % (
                                          what, status, up, seconds))


def say(ok, what):
    """check() for a case that counts toward a share, not on its own."""
    if not ok:
        print("missed: " + what, flush=True)
    return ok


def exchange(payload, read_seconds=3, source="127.0.0.1"):
    """Sends payload on a fresh connection and reads until the server closes
    (or read_seconds pass): (bytes read, whether it closed cleanly)."""
    c = socket.socket()
    c.bind((source, 0))
    c.connect(("127.0.0.1", PORT))
    c.settimeout(read_seconds)
    got, closed = b"", False
    try:
        c.sendall(payload)
        while True:
            b = c.recv(65536)
            if not b:
                closed = True
                break
            got += b
    except socket.timeout:
        pass
    except OSError:
        closed = False  # a reset, not a clean close
    c.close()
    return got, closed


def statuses(data):
    """The status codes of the answers in data, in order (walking each
    answer's Content-Length)."""
    out = []
    while data.startswith(b"HTTP/1."):
        head, _, rest = data.partition(b"\r\n\r\n")
        out.append(int(head.split()[1]))
        m = re.search(rb"\r\ncontent-length: *(\d+)", head.lower())
        data = rest[int(m.group(1)) if m else len(rest):]
    return out


def reset(c):
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()


# --- The rows ----------------------------------------------------------------

SMUGGLING = [
    # (why, request bytes): each may only be answered once, 400, then closed;
    # the request hidden after it must never be answered.
    ("Content-Length with Transfer-Encoding",
     b"POST /metrics HTTP/1.1\r\n" + HEAD + b"Content-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\nGET /api/features HTTP/1.1\r\n" + HEAD + b"\r\n"),
    ("a lone unknown Transfer-Encoding",
     b"GET /metrics HTTP/1.1\r\n" + HEAD + b"Transfer-Encoding: gzip\r\n\r\nGET /api/features HTTP/1.1\r\n" + HEAD + b"\r\n"),
    ("chunked, then identity",
     b"GET /metrics HTTP/1.1\r\n" + HEAD + b"Transfer-Encoding: chunked, identity\r\n\r\n"
     b"GET /api/features HTTP/1.1\r\n" + HEAD + b"\r\n"),
    ("a quoted coding",
     b"GET /metrics HTTP/1.1\r\n" + HEAD + b"Transfer-Encoding: \"chunked\"\r\n\r\nGET / HTTP/1.1\r\n" + HEAD + b"\r\n"),
    ("two differing Content-Lengths",
     b"GET /metrics HTTP/1.1\r\n" + HEAD + b"Content-Length: 0\r\nContent-Length: 45\r\n\r\n"
     b"GET /api/features HTTP/1.1\r\n" + HEAD + b"\r\n"),
    ("no Host in HTTP/1.1", b"GET /metrics HTTP/1.1\r\n\r\n"),
    ("two Hosts", b"GET /metrics HTTP/1.1\r\n" + HEAD + b"Host: 127.0.0.1\r\n\r\n"),
]


def row_smuggling():
    for why, payload in SMUGGLING:
        got, closed = exchange(payload)
        codes = statuses(got)
        print("smuggling, %s: answers %r, closed %r" % (why, codes, closed))
        check(codes == [400] and closed, "smuggling, %s: answers %r, closed %r: %r" % (why, codes, closed, got[:200]))
        fresh("smuggling, " + why)


def row_hosts():
    """The Host allow-list (loopback names by default) and absolute-form targets."""
    cases = [
        # (request head, status)
        (b"GET /metrics HTTP/1.1\r\nHost: rebound.example:9947\r\n\r\n", 421),
        (b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9947\r\n\r\n", 200),
        (b"GET /metrics HTTP/1.1\r\nHost: [::1]:9947\r\n\r\n", 200),
        (b"GET /metrics HTTP/1.1\r\nHost: app.localhost\r\n\r\n", 200),
        (b"GET http://localhost:9947/metrics HTTP/1.1\r\nHost: localhost\r\n\r\n", 200),
        (b"GET http://rebound.example/metrics HTTP/1.1\r\nHost: localhost\r\n\r\n", 421),
        (b"GET /metrics HTTP/1.0\r\n\r\n", 200),
    ]
    for head, want in cases:
        got, _ = exchange(head.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
        codes = statuses(got)
        check(codes == [want], "Host: %r: answers %r, want %d" % (head, codes, want))
        if want == 200:
            check(b"\r\nx-content-type-options: nosniff" in got.lower(), "no nosniff: %r" % got[:300])
    fresh("Host checks")


def row_pipelined():
    """Three requests in one send: three answers, in order; then a close."""
    payload = (b"GET /metrics HTTP/1.1\r\n" + HEAD + b"\r\n" + b"GET /nowhere HTTP/1.1\r\n" + HEAD + b"\r\n" +
               b"GET /api/features HTTP/1.1\r\n" + HEAD + b"Connection: close\r\n\r\n")
    got, closed = exchange(payload)
    codes = statuses(got)
    check(codes == [200, 404, 200] and closed, "pipelined: answers %r, closed %r" % (codes, closed))
    fresh("pipelined requests")


def row_drip():
    """A head dripped a byte every 0.2 s: cut off at the read time (10 s),
    scrapes answered meanwhile."""
    c = socket.create_connection(("127.0.0.1", PORT))
    request = b"GET /metrics HTTP/1.1\r\n" + HEAD + b"X-Slow: " + b"s" * 200
    start, cut = time.monotonic(), None
    for i, byte in enumerate(request):
        try:
            c.sendall(bytes([byte]))
        except OSError:
            cut = time.monotonic() - start
            break
        if i % 10 == 0:
            fresh("beside a drip")
        time.sleep(0.2)
        if time.monotonic() - start > 15:
            break
    if cut is None:
        # The server may have closed without our send failing yet.
        c.settimeout(1)
        try:
            cut = time.monotonic() - start if c.recv(100) == b"" else None
        except OSError:
            cut = time.monotonic() - start
    c.close()
    print("drip: cut off after %r s" % cut)
    check(cut is not None and cut < 13, "drip: not cut off (%r s)" % cut)


def row_flood():
    """300 requests at once from one address, none read: 429 past the
    per-client cap of 64; a scrape from another address still answered."""
    socks = []
    for _ in range(300):
        c = socket.socket()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.bind(("127.0.0.9", 0))
        c.connect(("127.0.0.1", PORT))
        c.sendall(b"GET /metrics HTTP/1.1\r\n" + HEAD + b"\r\n")
        socks.append(c)
    fresh("beside a flood")
    time.sleep(1)
    codes = {}
    for c in socks:
        c.settimeout(0.2)
        try:
            first = c.recv(12, socket.MSG_PEEK)
            code = int(first.split()[1]) if first.startswith(b"HTTP/1.1 ") else "none"
        except (OSError, ValueError, IndexError):
            code = "closed"
        codes[code] = codes.get(code, 0) + 1
    print("flood of 300 from one address: %r" % codes)
    check(codes.get(429, 0) >= 200, "flood: %r" % codes)
    fresh("beside a flood, later")
    for c in socks:
        reset(c)


def row_unread(seconds=10, clients=256, fresh_every=0.5):
    """256 clients (16 addresses) ask for a 10,000-feature /metrics and never
    read it; each asks again at once after a 503 or 429 and reopens at 9.5 s.
    At least 9 in 10 fresh scrapes answered."""
    sel = selectors.DefaultSelector()
    stop = time.monotonic() + seconds
    counts = {"opened": 0, "refused": 0}
    held = []  # (socket, client, opened): an answer left unread

    def open_one(i):
        c = socket.socket()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.bind(("127.0.0.%d" % (10 + i % 16), 0))
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", PORT))
        except BlockingIOError:
            pass
        sel.register(c, selectors.EVENT_WRITE, (i, time.monotonic()))
        counts["opened"] += 1

    def again(c, i):
        sel.unregister(c)
        counts["refused"] += 1
        reset(c)
        open_one(i)

    for i in range(clients):
        open_one(i)
    answered = []

    def scraper():
        # One fresh scrape every fresh_every seconds, each on its own thread.
        threads = []
        while time.monotonic() < stop:
            t = threading.Thread(target=lambda: answered.append(fresh("beside %d unread answers" % clients, record=False)))
            t.start()
            threads.append(t)
            time.sleep(fresh_every)
        for t in threads:
            t.join()

    t = threading.Thread(target=scraper)
    t.start()
    while t.is_alive():
        for key, events in sel.select(0.05):
            c, (i, opened) = key.fileobj, key.data
            if key.events == selectors.EVENT_WRITE:
                try:
                    c.send(b"GET /metrics HTTP/1.1\r\n" + HEAD + b"\r\n")
                    sel.modify(c, selectors.EVENT_READ, key.data)
                except OSError:
                    again(c, i)
                continue
            try:
                first = c.recv(12, socket.MSG_PEEK)
            except OSError:
                first = b""
            if first == b"HTTP/1.1 200":
                sel.unregister(c)
                held.append((c, i, opened))
            else:
                again(c, i)
        now = time.monotonic()
        for entry in [e for e in held if now - e[2] > 9.5]:
            held.remove(entry)
            reset(entry[0])
            open_one(entry[1])
    for key in list(sel.get_map().values()):
        reset(key.fileobj)
    for c, _, _ in held:
        reset(c)
    ok = sum(1 for a in answered if a)
    print("%d unread answers: %d of %d fresh scrapes answered; %d connections opened, %d refused" % (
        clients, ok, len(answered), counts["opened"], counts["refused"]))
    check(len(answered) >= 10 and ok * 10 >= len(answered) * 9,
          "unread answers: %d of %d fresh scrapes answered" % (ok, len(answered)))


def row_reset():
    """20 clients that reset mid-answer: each gets the start of the answer."""
    socks = []
    for _ in range(20):
        c = socket.create_connection(("127.0.0.1", PORT))
        c.settimeout(DEADLINE[0] * 2)
        c.sendall(b"GET /metrics HTTP/1.1\r\n" + HEAD + b"\r\n")
        socks.append(c)
    got = []
    for c in socks:
        try:
            got.append(c.recv(1000)[:12])
        except OSError:
            got.append(b"")
        reset(c)
    check(got == [b"HTTP/1.1 200"] * 20, "resets mid-answer: the starts %r" % got)
    fresh("after 20 resets mid-answer")


# The rows of TLS and logins: a second serve with a web configuration (TLS
# with a login) on a port of its own, certificates made here by openssl.
TLS_PORT = 9948
TLS_LOGIN = "alice:kov-word-1"


class TlsServe:
    def __init__(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
        import tls_test
        tls_test.ARGS = ARGS
        self.pki = tls_test.Pki(ARGS.work)
        config = os.path.join(ARGS.work, "web.yml")
        # Cost 8, not 10: the row is about what a thousand tries get, and
        # each costs its bcrypt; the wrong name costs the same (tls_bench).
        hashed = tls_test.bcrypt(TLS_LOGIN.split(":")[1], cost=8)
        tls_test.write(config, "tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                               "basic_auth_users:\n  alice: %s\n" % (self.pki.server + (hashed,)))
        self.proc = harness.Process("serve-tls", [ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % TLS_PORT,
                                                  "--web.config.file", config], ARGS.work)
        harness.wait_listening(self.proc, TLS_PORT)
        self.context = ssl.create_default_context(cafile=self.pki.ca[0])

    def connection(self, timeout):
        return http.client.HTTPSConnection("127.0.0.1", TLS_PORT, timeout=timeout, context=self.context)

    def scrape(self, what, login=TLS_LOGIN, timeout=None):
        """A scrape over HTTPS on a fresh connection: (status, seconds)."""
        timeout = timeout or DEADLINE[0]
        start = time.monotonic()
        c = self.connection(timeout)
        try:
            c.request("GET", "/metrics", headers={"Authorization": "Basic " + base64.b64encode(login.encode()).decode()})
            r = c.getresponse()
            status, body = r.status, r.read()
        except (OSError, http.client.HTTPException) as e:
            check(False, "%s: the HTTPS scrape beside it failed: %r" % (what, e))
            return None, None
        finally:
            c.close()
        seconds = time.monotonic() - start
        if login == TLS_LOGIN:
            up = value_of(metrics(body.decode()), "kovhasp_up")
            check(status == 200 and up == 1 and seconds < timeout,
                  "%s: the HTTPS scrape beside it: %d, kovhasp_up %r after %.2f s" % (what, status, up, seconds))
        return status, seconds

    def stop(self):
        check(self.proc.stop() == 0, "serve with TLS: %s" % self.proc.output()[-2000:])


def row_tls_stall(tls):
    """300 connections that start a TLS handshake and stall (half a
    ClientHello): they take no room a scraper needs, and each is closed at
    the read time (10 s)."""
    hello = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"k" * 20  # a record that promises 512 bytes
    socks = []
    for i in range(300):
        c = socket.socket()
        c.bind(("127.0.2.%d" % (1 + i % 200), 0))
        c.connect(("127.0.0.1", TLS_PORT))
        c.sendall(hello)
        socks.append(c)
    start = time.monotonic()
    tls.scrape("beside 300 stalled handshakes")
    fresh("beside 300 stalled handshakes (plain)")
    # The oldest is closed: at the cap by the newcomers, else at 10 s.
    closed = 0
    for c in socks:
        c.settimeout(max(0.1, 12 - (time.monotonic() - start)))
        try:
            closed += c.recv(100) == b""
        except socket.timeout:
            pass
        except OSError:
            closed += 1
        c.close()
    print("stalled handshakes: %d of 300 closed by the server within 12 s" % closed)
    check(closed == 300, "stalled handshakes: only %d of 300 closed within 12 s" % closed)
    tls.scrape("after 300 stalled handshakes")


def row_wrong_password(tls):
    """A wrong password 1,000 times, 16 kept connections at once: 1,000
    answers 401, 1,000 log lines with no password in them, and the right
    login beside them answered in time."""
    wrong = "Basic " + base64.b64encode(b"alice:not-kov-word-1").decode()
    tls.scrape("before the wrong passwords")  # the right login, remembered from here on
    codes, lock = {}, threading.Lock()

    def attacker(n):
        c = tls.connection(30)
        try:
            for _ in range(n):
                c.request("GET", "/metrics", headers={"Authorization": wrong})
                r = c.getresponse()
                r.read()
                with lock:
                    codes[r.status] = codes.get(r.status, 0) + 1
        except (OSError, http.client.HTTPException) as e:
            with lock:
                codes[repr(e)] = codes.get(repr(e), 0) + 1
        finally:
            c.close()

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        jobs = [pool.submit(attacker, 1000 // 16 + (1 if i < 1000 % 16 else 0)) for i in range(16)]
        while not all(j.done() for j in jobs):
            tls.scrape("beside 1,000 wrong passwords")
            time.sleep(0.5)
    seconds = time.monotonic() - start
    print("1,000 wrong passwords in %.1f s: %r" % (seconds, codes))
    check(codes == {401: 1000}, "wrong passwords: %r" % codes)
    check("not-kov-word-1" not in tls.proc.output(), "a password in the log")
    tls.scrape("after 1,000 wrong passwords")


def refusals_logged(output):
    """The refusals a log tells of: one for each line said at once, and
    the number each folded line gives."""
    said = [l for l in output.splitlines() if "refused a login from" in l]
    folded = [int(m.group(1)) for m in re.finditer(r"refused (\d+) more logins? from ", output)]
    return said, folded


ROWS = [
    # (what the attacker does, row), on the sample page
    ("smuggling pairs, Host checks", row_smuggling),
    ("the Host allow-list", row_hosts),
    ("pipelined requests", row_pipelined),
]
TLS_ROWS = [
    # against a second serve, with TLS and a login
    ("a stalled TLS handshake", row_tls_stall),
    ("a wrong password, 1,000 times", row_wrong_password),
]
BIG_ROWS = [
    # on a 10,000-feature page, whose answer no kernel buffer holds
    ("a reset mid-answer", row_reset),
    ("a flood past the per-client cap", row_flood),
    ("256 clients that never read", row_unread),
]


def case_attacks():
    started = time.monotonic()
    lm = serve_test.emulator(os.path.join(ARGS.pages, "small-table.http"))
    s = serve_test.serve()
    # A slow drip beside all of the first rows.
    drip = threading.Thread(target=row_drip)
    drip.start()
    for what, row in ROWS:
        start = time.monotonic()
        row()
        print("-- %s: %.1f s" % (what, time.monotonic() - start), flush=True)
        check(s.running(), "serve ended during: " + what)
    tls = TlsServe()
    for what, row in TLS_ROWS:
        start = time.monotonic()
        row(tls)
        print("-- %s: %.1f s" % (what, time.monotonic() - start), flush=True)
        check(tls.proc.running(), "serve with TLS ended during: " + what)
    tls.stop()
    # The thousand refusals folded: one line at once, the rest counted
    # (said when serve stops, within the minute).
    said, folded = refusals_logged(tls.proc.output())
    print("1,000 wrong passwords in the log: %d lines said at once, %r folded" % (len(said), folded))
    check(len(said) == 1 and said[0].endswith('wrong password for user "alice"') and sum(folded) == 999,
          "wrong passwords: %d lines said, %r folded, e.g. %r" % (len(said), folded, said[:1]))
    drip.join()
    lm.stop()

    page = big_page(os.path.join(ARGS.work, "page-10000.http"), 10000)
    lm = serve_test.emulator(page, name="emulator-10000")
    # A scan of this page takes what it takes (seconds under ASan on a busy
    # machine): a fresh scrape may wait for the scan in flight and its own.
    status, _, body, seconds = get(BASE + "/metrics", timeout=60)
    check(status == 200 and len(body) > 2000000, "the 10,000-feature page: %d, %d bytes" % (status, len(body)))
    DEADLINE[0] = max(3.0, 3 * seconds + 1)
    print("one scrape of the 10,000-feature page: %.2f s, %d bytes; fresh scrapes get %.1f s" % (
        seconds, len(body), DEADLINE[0]))
    for what, row in BIG_ROWS:
        start = time.monotonic()
        row()
        print("-- %s: %.1f s" % (what, time.monotonic() - start), flush=True)
        check(s.running(), "serve ended during: " + what)
    check(s.stop() == 0, "serve status: %s" % s.output()[-3000:])
    lm.stop()
    print("the attack table: %.1f s" % (time.monotonic() - started))


# --- Limits that need a stalled or dripping service ---------------------------

def case_limits():
    # A service that accepts and never answers.
    lm = serve_test.emulator(os.path.join(ARGS.pages, "small-table.http"), "--deaf", "60000")
    s = serve_test.serve("--timeout", "2")

    # Each header value waits as documented: at most --timeout (2 s, less
    # its margin of 0.2 s), answered kovhasp_up 0.
    headers = [
        # (header value, seconds it waits)
        ("900000", 1.8), ("1e308", 1.8), ("inf", 1.8), ("nan", 1.8), ("0", 1.8), ("-5", 1.8),
        ("junk", 1.8), ("", 1.8), ("1", 0.9), (None, 1.8),
    ]

    def one(value):
        h = {} if value is None else {"X-Prometheus-Scrape-Timeout-Seconds": value}
        status, _, body, seconds = get(BASE + "/metrics", h, timeout=10)
        return status, value_of(metrics(body.decode()), "kovhasp_up"), seconds

    with concurrent.futures.ThreadPoolExecutor(len(headers)) as pool:
        results = list(pool.map(lambda h: one(h[0]), headers))
    for (value, want), (status, up, seconds) in zip(headers, results):
        print("header %r: %d, kovhasp_up %r after %.2f s" % (value, status, up, seconds))
        check(status == 200 and up == 0 and want - 0.1 <= seconds <= want + 0.5,
              "header %r: %d, kovhasp_up %r after %.2f s, want %.1f s" % (value, status, up, seconds, want))
    check(s.stop() == 0, "serve status: %s" % s.output()[-2000:])

    # SIGTERM with 64 requests waiting on a stalled scan: status 0 within 2 s,
    # every request answered kovhasp_up 0 or closed cleanly.
    s = serve_test.serve()
    socks = []
    for i in range(64):
        c = socket.socket()
        c.bind(("127.0.0.%d" % (2 + i % 4), 0))  # within the per-client cap of 64
        c.connect(("127.0.0.1", PORT))
        c.sendall(b"GET /metrics HTTP/1.1\r\n" + HEAD + b"X-Prometheus-Scrape-Timeout-Seconds: 900000\r\n\r\n")
        socks.append(c)
    time.sleep(0.5)
    start = time.monotonic()
    s.p.send_signal(signal.SIGTERM)
    status = s.wait(10)
    took = time.monotonic() - start
    print("SIGTERM with 64 waiting: status %r after %.2f s" % (status, took))
    check(status == 0 and took < 2, "SIGTERM with 64 waiting: status %r after %.2f s" % (status, took))
    outcomes = {}
    for c in socks:
        c.settimeout(2)
        got = b""
        try:
            while True:
                b = c.recv(65536)
                if not b:
                    break
                got += b
            kind = "up 0" if b"\nkovhasp_up 0\n" in got else "closed" if not got else "other"
        except OSError:
            kind = "reset"
        outcomes[kind] = outcomes.get(kind, 0) + 1
        c.close()
    print("the 64 requests: %r" % outcomes)
    check(set(outcomes) <= {"up 0", "closed"}, "the 64 requests: %r" % outcomes)
    lm.stop(signal.SIGKILL)

    # A 120 s header on a service that drips a byte a second, then SIGTERM.
    lm = serve_test.emulator(os.path.join(ARGS.pages, "small-table.http"), "--piece", "1", "--pause", "1000",
                             name="emulator-drip")
    s = serve_test.serve("--timeout", "200")
    box = {}
    t = threading.Thread(target=lambda: box.update(r=get(BASE + "/metrics",
                                                         {"X-Prometheus-Scrape-Timeout-Seconds": "120"},
                                                         timeout=10)))
    t.start()
    time.sleep(1)
    start = time.monotonic()
    s.p.send_signal(signal.SIGTERM)
    status = s.wait(10)
    took = time.monotonic() - start
    t.join()
    r = box.get("r")
    up = value_of(metrics(r[2].decode()), "kovhasp_up") if r else None
    print("120 s header, dripping service, SIGTERM: status %r after %.2f s; the scrape: %r" % (
        status, took, (r[0], up) if r else None))
    check(status == 0 and took < 2 and r and r[0] == 200 and up == 0,
          "120 s header then SIGTERM: status %r after %.2f s, scrape %r" % (status, took, r and (r[0], up)))
    lm.stop(signal.SIGKILL)


# --- The attack table ----------------------------------------------------------
#
# Each row is an attack as an outsider (or a careless neighbour of the files)
# would make it, against serve as shipped (the release build), beside an
# honest scraper on an address of its own.  A row's function gets a Meter,
# tells it each serve it starts (meter.watch), and returns a Row: how many of
# the honest scraper's tries were answered 200 in time, and what the row
# showed.  The table goes to attack-table.json, which bench/publish.py writes
# into docs/reliability.md.

class Row:
    def __init__(self, legit=None, tries=None, note=""):
        self.legit, self.tries, self.note = legit, tries, note


def resident_kb(pid):
    """The resident memory of pid in KiB, or None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Meter:
    """Samples the resident memory of the serve being watched every 50 ms:
    the peak over the row, and the last sample (the row's end)."""

    def __init__(self):
        self.proc, self.peak, self.last = None, 0, None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def watch(self, proc):
        self.proc = proc
        self.sample()
        return proc

    def sample(self):
        kb = resident_kb(self.proc.p.pid) if self.proc else None
        if kb is not None:
            self.peak, self.last = max(self.peak, kb), kb

    def run(self):
        while not self.done.wait(0.05):
            self.sample()

    def stop(self):
        self.sample()
        self.done.set()
        self.thread.join()


TABLE = []


def table_row(number, attack, row, meter):
    mb = lambda kb: round(kb / 1024.0, 1) if kb else None
    share = "%d of %d" % (row.legit, row.tries) if row.tries else "-"
    print("attack row %s | %s | honest scraper: %s | resident peak %s MB, at the end %s MB | %s" % (
        number, attack, share, mb(meter.peak), mb(meter.last), row.note), flush=True)
    TABLE.append({"row": number, "attack": attack, "legit": row.legit, "tries": row.tries,
                  "resident_peak_mb": mb(meter.peak), "resident_end_mb": mb(meter.last), "note": row.note})
    if row.tries:
        check(row.legit * 10 >= row.tries * 9, "row %s (%s): the honest scraper got %s" % (number, attack, share))


TABLE_PORT = 9949
RIGHT = ("alice", "kov-word-1")
HONEST = "127.0.4.1"  # the honest scraper's own address
PKI = []
STARTED = []  # every TableServe, so that none outlives its row


def tls_module():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
    import tls_test
    tls_test.ARGS = ARGS
    return tls_test


def hashed(password, cost=10):
    return tls_module().bcrypt(password, cost=cost)


class TableServe:
    """serve with TLS and logins (cost 10, as the docs advise) on TABLE_PORT,
    for a row of the table; each serve it starts is watched by the meter."""

    def __init__(self, meter, users=None):
        tls = tls_module()
        if not PKI:
            PKI.append(tls.Pki(ARGS.work))
        self.pki, self.meter, self.starts = PKI[0], meter, 0
        self.config = os.path.join(ARGS.work, "web.yml")
        self.users = users or {RIGHT[0]: hashed(RIGHT[1])}
        self.write()
        self.context = ssl.create_default_context(cafile=self.pki.ca[0])
        self.start()

    def text(self, comment=""):
        return ("# the table's serve%s\ntls_server_config:\n  cert_file: %s\n  key_file: %s\nbasic_auth_users:\n" % (
            comment, self.pki.server[0], self.pki.server[1]) +
            "".join("  %s: %s\n" % u for u in self.users.items()))

    def write(self, comment=""):
        tls_module().write(self.config, self.text(comment))

    def start(self):
        self.starts += 1
        STARTED.append(self)
        self.proc = harness.Process("serve-table-%d" % self.starts, [
            ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % TABLE_PORT, "--web.config.file", self.config], ARGS.work)
        harness.wait_listening(self.proc, TABLE_PORT)
        self.meter.watch(self.proc)

    def restart(self):
        check(self.proc.stop() == 0, "serve for the table: %s" % self.proc.output()[-2000:])
        self.start()

    def stop(self):
        check(self.proc.stop() == 0, "serve for the table: %s" % self.proc.output()[-2000:])

    def scrape(self, login=RIGHT, timeout=3.0, source=HONEST, connection=None):
        """One scrape over HTTPS (on a fresh connection unless given one):
        (status or the failure, seconds)."""
        start = time.monotonic()
        c = connection or http.client.HTTPSConnection("127.0.0.1", TABLE_PORT, timeout=timeout,
                                                      context=self.context, source_address=(source, 0))
        try:
            c.request("GET", "/metrics", headers={
                "Authorization": "Basic " + base64.b64encode(("%s:%s" % login).encode()).decode(),
                "X-Prometheus-Scrape-Timeout-Seconds": str(timeout)})
            r = c.getresponse()
            body = r.read()
            status = r.status
            if status == 200 and value_of(metrics(body.decode()), "kovhasp_up") != 1:
                status = "kovhasp_up not 1"
        except (OSError, http.client.HTTPException) as e:
            status = repr(e)
        finally:
            if not connection:
                c.close()
        return status, time.monotonic() - start

    def honest(self, what, timeout=3.0, login=RIGHT):
        """The honest scraper's try: 200 within its time-out."""
        status, seconds = self.scrape(login, timeout)
        return say(status == 200 and seconds < timeout, "%s: the honest scrape: %r after %.2f s" % (
            what, status, seconds))

    def log(self):
        return self.proc.output()


def row_login_flood(meter):
    """About 70 connections from four addresses send wrong passwords over
    TLS, a new one each time, with no right one known.  The honest scraper,
    on an address of its own, logs in right after each of 10 restarts (its
    login not remembered) and right after each of 10 readings of a changed
    file that keeps its hash."""
    site = TableServe(meter)
    stop = threading.Event()
    codes, lock = {}, threading.Lock()

    def attacker(i):
        source, n = "127.0.3.%d" % (1 + i % 4), 0
        while not stop.is_set():
            c = http.client.HTTPSConnection("127.0.0.1", TABLE_PORT, timeout=10, context=site.context,
                                            source_address=(source, 0))
            try:
                while not stop.is_set():
                    n += 1
                    login = base64.b64encode(("alice:wrong-%d-%d" % (i, n)).encode()).decode()
                    c.request("GET", "/metrics", headers={"Authorization": "Basic " + login})
                    r = c.getresponse()
                    r.read()
                    with lock:
                        codes[r.status] = codes.get(r.status, 0) + 1
            except (OSError, http.client.HTTPException):
                with lock:
                    codes["closed"] = codes.get("closed", 0) + 1
                time.sleep(0.05)
            finally:
                c.close()

    attackers = [threading.Thread(target=attacker, args=(i,)) for i in range(70)]
    for t in attackers:
        t.start()
    time.sleep(3)
    ok, tries, seconds = 0, 0, []
    started = time.monotonic()
    for round in range(10):
        site.restart()
        status, took = site.scrape()
        tries += 1
        ok += say(status == 200 and took < 3, "right after restart %d: %r after %.2f s" % (round + 1, status, took))
        seconds.append(took)
    for round in range(10):
        said = site.log().count(" again")
        site.write(comment=", reading %d" % (round + 1))
        wait_until(lambda: site.log().count(" again") > said, 5, "reading %d of the file" % (round + 1))
        status, took = site.scrape()
        tries += 1
        ok += say(status == 200 and took < 3, "right after reading %d: %r after %.2f s" % (round + 1, status, took))
        seconds.append(took)
    lines = len([l for l in site.log().splitlines() if "refused " in l])
    minutes = (time.monotonic() - started) / 60
    stop.set()
    for t in attackers:
        t.join()
    site.stop()
    said, folded = refusals_logged(site.log())
    seconds.sort()
    print("row 1: the attackers got %r" % codes)
    return Row(ok, tries, "honest p50 %.0f ms, slowest %.0f ms; the last serve logged %d lines a minute, "
               "%d refusals folded into %d lines" % (
                   1000 * seconds[len(seconds) // 2], 1000 * seconds[-1], lines / minutes if minutes else 0,
                   sum(folded), len(folded)))


def row_timing(meter):
    """Users of mixed costs (alice at 10, carol at 4): an unknown name, a
    wrong password for the cheap user and one for the costly user, 200
    tries each, must take the same time (medians within 10 %)."""
    site = TableServe(meter, users={"alice": hashed(RIGHT[1]), "carol": hashed("kov-word-4", cost=4)})
    times = {"an unknown name": [], "carol (cost 4), wrong password": [], "alice (cost 10), wrong password": []}
    logins = {"an unknown name": "mallory", "carol (cost 4), wrong password": "carol",
              "alice (cost 10), wrong password": "alice"}
    c = http.client.HTTPSConnection("127.0.0.1", TABLE_PORT, timeout=10, context=site.context,
                                    source_address=("127.0.5.1", 0))
    ok = tries = 0
    for i in range(200):
        for what, user in logins.items():
            status, took = site.scrape((user, "not-it-%d" % i), timeout=10, connection=c)
            check(status == 401, "row 6, %s: %r" % (what, status))
            times[what].append(took)
        if i % 20 == 0:
            tries += 1
            ok += site.honest("beside the timing")
    c.close()
    site.stop()
    medians = {w: sorted(t)[len(t) // 2] for w, t in times.items()}
    spread = max(medians.values()) / min(medians.values()) - 1
    check(spread <= 0.10, "row 6: the medians differ by %.1f %%: %r" % (100 * spread, medians))
    return Row(ok, tries, "medians " + ", ".join("%s %.1f ms" % (w, 1000 * m) for w, m in medians.items()) +
               "; %.1f %% apart" % (100 * spread))


def row_fifo(meter):
    """The web configuration, then the certificate it names, replaced by a
    FIFO, then the configuration by a folder: every scrape beside it
    answered, the last good configuration kept, the log saying why."""
    site = TableServe(meter)
    ok = tries = 0
    cert = site.pki.server[0]
    for what, path, make, said in (
            ("the web configuration as a FIFO", site.config, os.mkfifo, "is a FIFO, not a regular file"),
            ("the certificate as a FIFO", cert, os.mkfifo, "is a FIFO, not a regular file"),
            ("the web configuration as a folder", site.config, os.mkdir, "is a directory, not a regular file")):
        os.rename(path, path + ".kept")
        make(path)
        before = site.log().count("keeping the configuration read before")
        for i in range(4):
            tries += 1
            ok += site.honest(what)
            time.sleep(0.5)
        check(wait_until(lambda: site.log().count("keeping the configuration read before") > before, 5, what),
              "%s: not refused in the log" % what)
        line = [l for l in site.log().splitlines() if "keeping the configuration read before" in l][-1]
        check(said in line and path in line, "%s: the log says %r" % (what, line))
        (os.rmdir if make is os.mkdir else os.unlink)(path)
        os.rename(path + ".kept", path)
    tries += 1
    ok += site.honest("after the FIFOs")
    site.stop()
    return Row(ok, tries, "refused each time, without waiting on it; the last good configuration kept")


def row_in_place(meter):
    """The web configuration edited in place: a new password's hash over
    the old one, the same size, the modification time put back.  The old
    password must stop passing, the new one pass."""
    site = TableServe(meter)
    check(site.honest("before the edit"), "row 7: the password did not pass before the edit")
    st = os.stat(site.config)
    old = open(site.config, "rb").read()
    site.users[RIGHT[0]] = hashed("kov-word-7")
    new = site.text().encode()
    check(len(new) == len(old), "row 7: the edit changes the size (%d, %d)" % (len(old), len(new)))
    with open(site.config, "r+b") as f:
        f.write(new)
    os.utime(site.config, ns=(st.st_atime_ns, st.st_mtime_ns))
    after = os.stat(site.config)
    check((after.st_size, after.st_mtime_ns, after.st_ino) == (st.st_size, st.st_mtime_ns, st.st_ino),
          "row 7: the edit changed the file's stamp")
    start = time.monotonic()
    seen = wait_until(lambda: site.scrape(RIGHT)[0] == 401, 10, "the old password refused after the edit")
    took = time.monotonic() - start
    ok = sum(site.honest("after the edit in place", login=("alice", "kov-word-7")) for _ in range(10))
    site.stop()
    return Row(ok, 10, "the change was seen after %.1f s; the old password refused from then on" % took if seen
               else "the change was never seen: the old password still passes")


def row_output(meter):
    """`features --output` at targets that are no regular file, as root: a
    FIFO, a socket, a link to a device (/dev/full, whose type alone is
    read).  Each refused with status 6, each left as it was."""
    odd = os.path.join(ARGS.work, "odd")
    os.makedirs(odd)
    os.mkfifo(os.path.join(odd, "fifo"))
    unix = socket.socket(socket.AF_UNIX)
    unix.bind(os.path.join(odd, "socket"))
    os.symlink("/dev/full", os.path.join(odd, "device"))
    import stat
    kinds = {n: stat.S_IFMT(os.stat(os.path.join(odd, n)).st_mode) for n in os.listdir(odd)}
    refused = 0
    for name in sorted(kinds):
        r = subprocess.run([ARGS.tool, "features", "--format", "prometheus", "--output", os.path.join(odd, name)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        err = r.stderr.decode()
        ok = r.returncode == 6 and "not a regular file" in err
        check(ok, "--output %s: status %d, %r" % (name, r.returncode, err))
        refused += ok
    check(kinds == {n: stat.S_IFMT(os.stat(os.path.join(odd, n)).st_mode) for n in os.listdir(odd)},
          "a target changed: %r" % os.listdir(odd))
    check(os.readlink(os.path.join(odd, "device")) == "/dev/full", "the link to the device was replaced")
    unix.close()
    return Row(note="%d of %d targets refused with status 6, none replaced" % (refused, len(kinds)))


# --- Rows 3, 4 and 5: answers inside the memory budget, fair displacement --

BIG_LM = []  # the 40,000-feature page's emulator, once started
BIG_FEATURES = 40000


def big_emulator():
    """The licence manager on the 40,000-feature page, in place of the
    table's small one (put back by small_emulator)."""
    if LM:
        LM.pop().stop()
    page = big_page(os.path.join(ARGS.work, "page-%d.http" % BIG_FEATURES), BIG_FEATURES)
    BIG_LM.append(serve_test.emulator(page, name="emulator-%d" % BIG_FEATURES))


def small_emulator():
    if BIG_LM:
        BIG_LM.pop().stop()
    LM.append(serve_test.emulator(os.path.join(ARGS.pages, "small-table.http")))


class PlainServe:
    """serve on TABLE_PORT without a web configuration (no login), watched
    by the meter."""

    def __init__(self, meter):
        self.proc = harness.Process("serve-plain-table", [
            ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % TABLE_PORT], ARGS.work)
        harness.wait_listening(self.proc, TABLE_PORT)
        meter.watch(self.proc)

    def scrape(self, timeout, source=HONEST):
        """One scrape of /metrics, as Prometheus sends it (gzip, its
        time-out): (status or the failure, seconds)."""
        start = time.monotonic()
        c = http.client.HTTPConnection("127.0.0.1", TABLE_PORT, timeout=timeout, source_address=(source, 0))
        try:
            c.request("GET", "/metrics", headers={"Accept-Encoding": "gzip",
                                                  "X-Prometheus-Scrape-Timeout-Seconds": str(timeout)})
            r = c.getresponse()
            body = r.read()
            status = r.status
            if status == 200:
                import gzip
                if value_of(metrics(gzip.decompress(body).decode()), "kovhasp_up") != 1:
                    status = "kovhasp_up not 1"
        except (OSError, http.client.HTTPException) as e:
            status = repr(e)
        finally:
            c.close()
        return status, time.monotonic() - start

    def honest(self, what, timeout):
        status, seconds = self.scrape(timeout)
        return say(status == 200 and seconds < timeout, "%s: the honest scrape: %r after %.2f s" % (
            what, status, seconds))

    def stop(self):
        check(self.proc.stop() == 0, "serve for the table: %s" % self.proc.output()[-2000:])


HONEST_TIMEOUT = 10.0  # Prometheus' default scrape time-out


def settled(site, meter, before_kb, what):
    """After an attack: how long until serve's resident memory is back
    within twice what it was before (None when not within a minute)."""
    start = time.monotonic()
    while time.monotonic() - start < 60:
        site.honest(what + ", after", HONEST_TIMEOUT)  # a scraper goes on scraping meanwhile
        kb = resident_kb(site.proc.p.pid)
        if kb is not None and kb <= 2 * before_kb:
            return time.monotonic() - start, kb
        time.sleep(2)
    return None, resident_kb(site.proc.p.pid)


def attacked(meter, what, attack, tries=10, every=1.0):
    """serve on the 40,000-feature page: three honest scrapes before (what
    serve holds between scrapes, the memory's mark), then `attack(stop,
    count)` on its threads while the honest scraper tries `tries` times;
    then the memory's return.  The Row, with the attack's counts."""
    big_emulator()
    site = PlainServe(meter)
    try:
        before = 0
        for i in range(3):
            site.honest(what + ", before", HONEST_TIMEOUT)
            time.sleep(0.5)
            before = max(before, resident_kb(site.proc.p.pid) or 0)
        stop, counts, lock = threading.Event(), {}, threading.Lock()

        def count(k):
            with lock:
                counts[k] = counts.get(k, 0) + 1

        threads = attack(stop, count)
        time.sleep(3)
        ok, took = 0, []
        for i in range(tries):
            status, seconds = site.scrape(HONEST_TIMEOUT)
            ok += say(status == 200 and seconds < HONEST_TIMEOUT,
                      "%s, try %d: %r after %.2f s" % (what, i + 1, status, seconds))
            took.append(seconds)
            time.sleep(every)
        stop.set()
        for t in threads:
            t.join()
        after, kb = settled(site, meter, before, what)
        took.sort()
        check(after is not None, "%s: resident %s KB a minute after, %s KB before" % (what, kb, before))
        back = ("back within 2x of before (%.0f MB) %.0f s after" % (before / 1024.0, after) if after is not None
                else "still %.0f MB a minute after (%.0f MB before)" % (kb / 1024.0, before / 1024.0))
        print("%s: the attackers got %r" % (what, counts), flush=True)
        return Row(ok, tries, "honest p50 %.0f ms; %s; attackers' answers %s" % (
            1000 * took[len(took) // 2], back, ", ".join("%s %d" % kv for kv in sorted(counts.items(), key=str))))
    finally:
        site.stop()
        small_emulator()


def row_views(meter):
    """100 connections from 10 addresses, each asking for another view of
    the 40,000-feature page, every row listed (/?state=ok&refresh=N, N at
    random: 8.7 MB each), half of them with gzip, reading every answer
    whole."""
    def attack(stop, count):
        import random

        def one(i):
            source = "127.0.5.%d" % (1 + i % 10)
            while not stop.is_set():
                c = http.client.HTTPConnection("127.0.0.1", TABLE_PORT, timeout=30, source_address=(source, 0))
                try:
                    while not stop.is_set():
                        headers = {"Accept-Encoding": "gzip"} if i % 2 else {}
                        c.request("GET", "/?state=ok&refresh=%d" % random.randint(10, 3600), headers=headers)
                        r = c.getresponse()
                        r.read()
                        count(r.status)
                except (OSError, http.client.HTTPException):
                    count("closed")
                    time.sleep(0.05)
                finally:
                    c.close()
        threads = [threading.Thread(target=one, args=(i,)) for i in range(100)]
        for t in threads:
            t.start()
        return threads
    return attacked(meter, "row 3", attack)


def row_slow_readers(meter):
    """300 slow readers (a 1 KB receive buffer, 1 KB taken every 50 ms)
    from 150 addresses, asking for the metrics, the JSON and the whole page
    of the 40,000-feature page (20, 15 and 8.7 MB), each again as soon as
    its connection ends."""
    paths = [b"/metrics", b"/api/features", b"/?state=ok"]

    def attack(stop, count):
        def run(first):
            socks, asked = {}, 0
            while not stop.is_set():
                for i in range(first, 300, 3):
                    s = socks.get(i)
                    if s is None:
                        s = socket.socket()
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                        s.setblocking(False)
                        try:
                            s.bind(("127.0.6.%d" % (1 + i % 150), 0))
                            s.connect_ex(("127.0.0.1", TABLE_PORT))
                        except OSError:
                            s.close()
                            continue
                        socks[i] = [s, False]
                        continue
                    s, sent = s
                    try:
                        if not sent:
                            asked += 1
                            s.send(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % paths[asked % 3])
                            socks[i][1] = True
                        elif not s.recv(1024):
                            raise OSError("closed")
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        s.close()
                        del socks[i]
                        count("closed")
                time.sleep(0.05)
            for s, _ in socks.values():
                s.close()
        threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        return threads
    return attacked(meter, "row 4", attack)


def row_handshakes(meter):
    """TLS connection churn from three addresses of the attackers' own:
    each holds up to 900 connections open that never finish their
    handshake (half a ClientHello), opening a new one as fast as it can
    and closing its oldest, so that serve is at its connection cap
    throughout.  The honest scraper, 50 ms away (its ClientHello arrives
    50 ms after its connection, as across a wide network), logs in over a
    fresh TLS connection for each of 20 scrapes."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    site = TableServe(meter)
    stop = threading.Event()
    opened = [0]
    hello = bytes.fromhex("16030100c8010000c40303") + b"\x00" * 16  # a ClientHello cut short

    def churn(i):
        source, ring = "127.0.7.%d" % (1 + i), []
        while not stop.is_set():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            try:
                s.bind((source, 0))
                s.connect(("127.0.0.1", TABLE_PORT))
                s.sendall(hello)
                ring.append(s)
                opened[0] += 1
            except OSError:
                s.close()
            if len(ring) > 900:
                ring.pop(0).close()
        for s in ring:
            s.close()

    threads = [threading.Thread(target=churn, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    time.sleep(2)
    start = time.monotonic()
    ok, took = 0, []
    for i in range(20):
        began = time.monotonic()
        try:
            raw = socket.create_connection(("127.0.0.1", TABLE_PORT), timeout=3.0, source_address=(HONEST, 0))
            time.sleep(0.05)
            c = http.client.HTTPSConnection("127.0.0.1", TABLE_PORT, timeout=3.0, context=site.context)
            c.sock = site.context.wrap_socket(raw, server_hostname="127.0.0.1")
            status, _ = site.scrape(timeout=3.0, connection=c)
            c.close()
        except OSError as e:
            status = repr(e)
        seconds = time.monotonic() - began
        ok += say(status == 200 and seconds < 3.0, "row 5, try %d: %r after %.2f s" % (i + 1, status, seconds))
        took.append(seconds)
        time.sleep(0.2)
    rate = opened[0] / (time.monotonic() - start + 2)
    stop.set()
    for t in threads:
        t.join()
    site.stop()
    took.sort()
    return Row(ok, 20, "honest p50 %.0f ms; about %.0f attacking connections a second" % (
        1000 * took[len(took) // 2], rate))


TABLE_ROWS = [
    # (row, what the attacker does, row function)
    ("1", "about 70 connections from 4 addresses sending wrong passwords over TLS, no right one known",
     row_login_flood),
    ("2", "the web configuration, or a certificate it names, replaced by a FIFO (or a folder)", row_fifo),
    ("3", "100 connections asking for distinct views of a 40,000-feature page (/?state=ok&refresh=N), no login",
     row_views),
    ("4", "300 slow readers (1 KB receive buffer) from 150 addresses on the 40,000-feature page's three answers",
     row_slow_readers),
    ("5", "TLS handshake churn, never finished, from three addresses of the attackers' own", row_handshakes),
    ("6", "users of mixed bcrypt costs (4 and 10): an unknown name against a wrong password", row_timing),
    ("7", "the web configuration edited in place: same size, modification time put back", row_in_place),
    ("8", "`features --output` at a device, a FIFO or a socket, as root", row_output),
]


LM = []  # the table's licence manager emulator


def case_table():
    import json
    LM.append(serve_test.emulator(os.path.join(ARGS.pages, "small-table.http")))
    only = os.environ.get("KOVHASP_ATTACK_ROWS")  # "1,7": these rows alone, while working on them
    for number, attack, function in TABLE_ROWS:
        if only and number not in only.split(","):
            continue
        meter = Meter()
        start = time.monotonic()
        try:
            row = function(meter)
        finally:
            meter.stop()
            for site in STARTED:
                if site.proc.running():
                    site.proc.stop(signal.SIGKILL)
            del STARTED[:]
        table_row(number, attack, row, meter)
        print("-- row %s: %.1f s" % (number, time.monotonic() - start), flush=True)
    LM.pop().stop()
    if only:
        return  # a part of the table is not the table: nothing to publish
    with open(os.path.join(ARGS.work, "attack-table.json"), "w") as f:
        json.dump({"build": os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.dirname(ARGS.work))))), "rows": TABLE}, f, indent=1)


ARGS = None


def main():
    def timed(case):
        def run():
            start = time.monotonic()
            case()
            print("%s: %.1f s" % (ARGS.case, time.monotonic() - start))
        return run

    def share(args):
        serve_test.ARGS = args

    harness.run_case(globals(), ("--tool", "--emulator", "--isolate", "--pages", "--example", "--rules", "--work"),
                     cases={"attacks": timed(case_attacks), "limits": timed(case_limits),
                            "table": timed(case_table)}, before=share)


if __name__ == "__main__":
    main()
