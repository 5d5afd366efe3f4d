#!/usr/bin/env python3
"""kovhasp serve against the real peers: the licence manager emulator,
Debian's Prometheus, promtool and node exporter, Chromium, and clients that
misbehave.

    serve_test.py CASE --tool PATH --emulator PATH --isolate PATH [--wine]
                  --pages DIR --example PAGE --rules FILE --work DIR

Run it through tests/isolate: everything listens on the test's own loopback.
"""
import calendar
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (Process, Prometheus, check, descendant, finish, get, listening, metrics,
                     value_of, wait_listening, wait_until)

ARGS = None
PORT = 9947
BASE = "http://127.0.0.1:%d" % PORT
EXPOSITION = "text/plain; version=0.0.4; charset=utf-8"


def emulator(page, *options, name="emulator"):
    """The licence manager emulator on 127.0.0.1:1947, serving page."""
    if ARGS.wine:
        raise RuntimeError("the Windows emulator runs through isolate --serve")
    # Ready when it says so: a probing connection would count as served.
    ready = os.path.join(ARGS.work, name + ".ready")
    if os.path.exists(ready):
        os.unlink(ready)
    p = Process(name, [ARGS.emulator, "--ready", ready] + list(options) + [page], ARGS.work)
    if not wait_until(lambda: os.path.exists(ready) or not p.running(), 30, name) or not p.running():
        check(False, "%s did not start: %s" % (name, p.output()))
    return p


def serve(*options, name="serve", env=None):
    """kovhasp serve on PORT (under Wine with --wine, the emulator in front)."""
    cmd = [ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % PORT] + list(options)
    if ARGS.wine:
        # Already in the test's own namespace: isolate only prepares Wine
        # and the emulator, here (--loopback) rather than in a new one.
        cmd = [ARGS.isolate, "--loopback", "--wine", "--serve", ARGS.example] + cmd
    p = Process(name, cmd, ARGS.work, env=env)
    wait_listening(p, PORT, 120 if ARGS.wine else 30)
    return p


def scrape(timeout=None, path="/metrics"):
    """(status, samples, seconds) of one scrape, with Prometheus' time-out header."""
    headers = {"X-Prometheus-Scrape-Timeout-Seconds": str(timeout)} if timeout else {}
    status, _, body, seconds = get(BASE + path, headers, timeout=30)
    return status, metrics(body.decode("utf-8")), seconds


def up_within(timeout, want, what):
    """A scrape with time-out header `timeout` answers in time with kovhasp_up `want`."""
    status, samples, seconds = scrape(timeout)
    print("%s: kovhasp_up %r in %.3f s" % (what, value_of(samples, "kovhasp_up"), seconds))
    check(status == 200 and value_of(samples, "kovhasp_up") == want and seconds < timeout,
          "%s: status %d, kovhasp_up %r after %.2f s (time-out %.1f s)" % (
              what, status, value_of(samples, "kovhasp_up"), seconds, timeout))


def local_epoch(text):
    """Unix time of a licence date as the page writes it, read in local time."""
    return time.mktime(datetime.datetime.strptime(text, "%a %b %d, %Y %H:%M").timetuple())


def page_objects(path):
    with open(path, "rb") as f:
        text = f.read()
    return json.loads(text[text.index(b"\r\n\r\n"):])


# --- Prometheus, the node exporter and the rules -----------------------------

def case_prometheus():
    """Prometheus scrapes serve and a node exporter reading the textfile; the
    shipped rules fire for the sample; a stopped service goes pending."""
    lm = emulator(ARGS.example)
    textfiles = os.path.join(ARGS.work, "textfile")
    os.makedirs(textfiles, exist_ok=True)
    out = os.path.join(textfiles, "kovhasp.prom")
    r = subprocess.run([ARGS.tool, "features", "--format", "prometheus", "--output", out],
                       stderr=subprocess.PIPE)
    check(r.returncode == 0 and os.path.getsize(out) > 0, "textfile: %r" % r.stderr)
    node = Process("node-exporter", [
        "prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
        "--collector.textfile.directory=" + textfiles, "--web.listen-address=127.0.0.1:9100"],
        ARGS.work)
    wait_listening(node, 9100)
    s = serve()
    prom = Prometheus(ARGS.work, {"kovhasp": ["127.0.0.1:%d" % PORT], "node": ["127.0.0.1:9100"]},
                      ARGS.rules)

    wait_until(lambda: prom.query('kovhasp_up{job="kovhasp"} == 1'), 60, "kovhasp_up 1")
    ends = {(l["key"], l["feature"]): v
            for l, v in prom.query('kovhasp_feature_licence_end_seconds{job="kovhasp"}')}
    want = {}
    for o in page_objects(ARGS.example):
        # A period's end, and an expiration date in the page's own words.
        m = re.search(r"(?: End:|^Expiration Date:) (.*)$", o.get("lic", ""))
        if m:
            want[(o["haspid"], o["fid"])] = local_epoch(m.group(1))
    check(ends == want, "end dates:\n  want %r\n  got  %r" % (want, ends))

    def firing(name, **labels):
        def probe():
            return [a for a in prom.alerts() if a["labels"]["alertname"] == name and
                    a["state"] == "firing" and
                    all(a["labels"].get(k) == v for k, v in labels.items())]
        return wait_until(probe, 30, "alert %s %r" % (name, labels))
    # The sample's period of feature 11 ended in February 2026.
    firing("KovhaspLicenceEnded", job="kovhasp", key="314159265", feature="11")
    # "Expired" in words: the same alert, with the same labels.
    ended = firing("KovhaspLicenceEnded", job="kovhasp", key="271828182", feature="6")
    check(ended and "licence" not in ended[0]["labels"], "ended alerts share one label set: %r" % ended)
    firing("KovhaspFeatureUnusable", job="kovhasp", key="271828182", feature="5")
    firing("KovhaspExecutionsExhausted", job="kovhasp", key="271828182", feature="7")

    # The textfile gives the same series as /metrics.
    def series(job):
        got = {}
        for l, v in prom.query('{__name__=~"kovhasp_.+",job="%s"}' % job):
            labels = {k: w for k, w in l.items() if k not in ("job", "instance")}
            name = labels.pop("__name__")
            if name == "kovhasp_build_info":
                continue  # serve's own: the textfile has no process to describe
            got[(name, tuple(sorted(labels.items())))] = None if name.endswith("duration_seconds") else v
        return got
    wait_until(lambda: prom.query('kovhasp_up{job="node"}'), 30, "the textfile's series")
    by_serve, by_node = series("kovhasp"), series("node")
    check(by_serve == by_node and len(by_serve) > 20,
          "textfile and /metrics differ:\n  only serve: %r\n  only node: %r" % (
              sorted(set(by_serve.items()) - set(by_node.items())),
              sorted(set(by_node.items()) - set(by_serve.items()))))

    lm.stop()
    wait_until(lambda: prom.query('kovhasp_up{job="kovhasp"} == 0'), 30, "kovhasp_up 0")
    wait_until(lambda: [a for a in prom.alerts() if a["labels"]["alertname"] == "KovhaspServiceDown"
                        and a["state"] == "pending"], 30, "KovhaspServiceDown pending")
    prom.stop()
    node.stop()
    check(s.stop() == 0, "serve did not end with status 0 on SIGTERM: %s" % s.output())


def case_metrics_check():
    """promtool check metrics accepts /metrics, for the sample and hostile texts."""
    for page in (ARGS.example, os.path.join(ARGS.pages, "hostile-texts.http")):
        lm = emulator(page)
        s = serve()
        status, headers, body, _ = get(BASE + "/metrics")
        check(status == 200 and headers.get("content-type") == EXPOSITION,
              "%s: status %d, %r" % (page, status, headers))
        check(b"kovhasp_up 1" in body, "%s: not up: %r" % (page, body[:300]))
        r = subprocess.run(["promtool", "check", "metrics"], input=body, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        check(r.returncode == 0, "promtool check metrics, %s: %s" % (page, r.stdout.decode()))
        s.stop()
        lm.stop()


# --- Endpoints and the scan --------------------------------------------------

def case_endpoints():
    """/api/features is features --json; other paths 404, other methods 405;
    HEAD; SIGINT and SIGTERM end it with status 0."""
    lm = emulator(ARGS.example)
    s = serve("--now", "2026-06-01T12:00")
    status, headers, body, _ = get(BASE + "/api/features")
    cli = subprocess.run([ARGS.tool, "features", "--json", "--now", "2026-06-01T12:00"],
                         stdout=subprocess.PIPE).stdout
    check(status == 200 and headers.get("content-type") == "application/json" and body == cli,
          "/api/features: %d %r\n  %r\n  cli %r" % (status, headers, body[:200], cli[:200]))
    cases = [
        # (method, path, status)
        ("GET", "/metrics?x=1", 200),
        ("GET", "/", 200),
        ("GET", "/metrics/", 404),
        ("GET", "/index.html", 404),
        ("GET", "/api/features/1", 404),
        ("POST", "/metrics", 405),
        ("DELETE", "/", 405),
        ("PUT", "/api/features", 405),
        ("POST", "/nowhere", 404),
    ]
    for method, path, want in cases:
        status, headers, _, _ = get(BASE + path, method=method)
        check(status == want, "%s %s: %d, want %d" % (method, path, status, want))
        if want == 405:
            check(headers.get("allow") == "GET, HEAD", "%s %s: Allow %r" % (method, path, headers))
    status, headers, body, _ = get(BASE + "/metrics", method="HEAD")
    check(status == 200 and body == b"" and int(headers.get("content-length", 0)) > 100,
          "HEAD /metrics: %d %r %r" % (status, headers, body))
    # The port is taken: status 1, saying so.
    taken = subprocess.run([ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % PORT],
                           stderr=subprocess.PIPE, timeout=30)
    check(taken.returncode == 1 and b"cannot listen on 127.0.0.1:9947" in taken.stderr,
          "a second serve on the port: %d %r" % (taken.returncode, taken.stderr))
    check(s.stop(signal.SIGINT) == 0, "status after SIGINT: %s" % s.output())
    # IPv6, on a port of its own; SIGTERM.
    v6 = Process("serve-v6", [ARGS.tool, "serve", "--listen", "[::1]:9948"], ARGS.work)
    if wait_listening(v6, 9948, host="::1"):
        status, _, body, _ = get("http://[::1]:9948/metrics")
        check(status == 200 and b"kovhasp_up 1" in body, "over IPv6: %d %r" % (status, body[:100]))
    check(v6.stop(signal.SIGTERM) == 0, "status after SIGTERM: %s" % v6.output())
    for bad in ("127.0.0.1", "localhost:9947", "127.0.0.1:65536", "::1:9947", "[::1]9947"):
        r = subprocess.run([ARGS.tool, "serve", "--listen", bad], stderr=subprocess.PIPE, timeout=30)
        check(r.returncode == 2, "--listen %s: status %d %r" % (bad, r.returncode, r.stderr))
    lm.stop()


def case_shared_scan():
    """Concurrent scrapes share the scan in flight; a scan that outlives its
    scrape is joined, not started again."""
    # A scan of about a second, and a service that takes one connection only:
    # a second scan would find nobody answering.
    lm = emulator(ARGS.example, "--piece", "200", "--pause", "100", "--connections", "1")
    s = serve()
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(lambda _: scrape(10), range(20)))
    ups = [value_of(m, "kovhasp_up") for _, m, _ in answers]
    check(ups == [1] * 20, "20 scrapes at once, one connection: kovhasp_up %r" % ups)
    lm.stop()

    lm = emulator(ARGS.example, "--piece", "200", "--pause", "250", "--connections", "1")
    up_within(1, 0, "a scrape shorter than the scan")
    up_within(5, 1, "the next scrape, joining the scan still running")
    check(s.stop() == 0, "serve status: %s" % s.output()[-3000:])
    lm.stop()


def case_service_faults():
    """The service stalling, resetting, deaf or gone mid-scan: every scrape is
    answered within its time-out, with kovhasp_up 0."""
    s = serve()
    up_within(2, 0, "nothing listening")
    # The page and the JSON say it too, and so does their status.
    status, _, body, _ = get(BASE + "/api/features", {"X-Prometheus-Scrape-Timeout-Seconds": "2"})
    check(status == 503 and json.loads(body) == {
        "error": "refused", "message": "nothing listens on 127.0.0.1:1947: is the licence manager running?"},
        "/api/features, nothing listening: %d %r" % (status, body))
    status, _, body, _ = get(BASE + "/", {"X-Prometheus-Scrape-Timeout-Seconds": "2"})
    check(status == 503 and b"Nothing listens on 127.0.0.1:1947" in body, "/, nothing listening: %d %r" % (status, body[-300:]))
    # A service that stalls or holds the connection misses the deadline.
    # What every output says for each fault is tests/isolate's fault table
    # (tests/faults); here, that the answer comes within the time-out.
    faults = [
        # (what, emulator options, kovhasp_up)
        ("stalls", ["--piece", "300", "--stall", "6000"], 0),
        ("deaf", ["--deaf", "6000"], 0),
        ("drips a byte a second", ["--piece", "1", "--pause", "1000"], 0),
    ]
    for what, options, up in faults:
        lm = emulator(ARGS.example, *options, name="emulator-" + what.replace(" ", "-"))
        for attempt in ("", ", again"):
            status, samples, seconds = scrape(2)
            print("the service %s%s: kovhasp_up %r in %.3f s" % (
                what, attempt, value_of(samples, "kovhasp_up"), seconds))
            check(status == 200 and seconds < 2 and value_of(samples, "kovhasp_up") == up and
                  value_of(samples, "kovhasp_features") == 0,
                  "the service %s%s: status %d, kovhasp_up %r, kovhasp_features %r after %.2f s" % (
                      what, attempt, status, value_of(samples, "kovhasp_up"),
                      value_of(samples, "kovhasp_features"), seconds))
        lm.stop(signal.SIGKILL)  # one that drips would take its time over SIGTERM
    # Gone mid-scan: the page comes slowly, and the service ends half way.
    lm = emulator(ARGS.example, "--piece", "100", "--pause", "200", name="emulator-gone")
    timer = threading.Timer(0.5, lm.stop)
    timer.start()
    up_within(3, 0, "the service gone mid-scan")
    timer.join()
    # And back: once the scans still in flight end, scrapes see it again.
    lm = emulator(ARGS.example)
    wait_until(lambda: value_of(scrape(2)[1], "kovhasp_up") == 1, 30, "kovhasp_up 1 again")
    lm.stop()
    # A scrape still waiting for the scan when serve stops is told so, as
    # "stopped", not as the service's fault.
    lm = emulator(ARGS.example, "--deaf", "8000", name="emulator-deaf-at-stop")
    got = {}
    scraper = threading.Thread(target=lambda: got.update(answer=scrape(10)))
    scraper.start()
    wait_until(scanning, 10, "the scan of a scrape")
    check(s.stop() == 0, "serve status: %s" % s.output())
    scraper.join()
    status, samples, seconds = got.get("answer", (0, [], 0))
    reasons = {l["reason"]: v for n, l, v in samples if n == "kovhasp_scan_failed"}
    print("a scrape cut by the stop: %d in %.3f s, reasons %r" % (status, seconds, reasons))
    check(status == 200 and value_of(samples, "kovhasp_up") == 0 and seconds < 5 and
          reasons.get("stopped") == 1 and sum(reasons.values()) == 1,
          "a scrape cut by the stop: status %d after %.2f s, reasons %r" % (status, seconds, reasons))
    lm.stop(signal.SIGKILL)


def scanning():
    """Whether a connection to 127.0.0.1:1947 is open from our side: a scan
    is in flight."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    # Established, or half closed: the scan shuts its side once it has asked.
    return any(r[2].endswith(":079B") and r[3] in ("01", "04", "05") for r in rows)


# --- Hostile clients ---------------------------------------------------------

def raw(payload, read_seconds=3):
    """Sends payload on a fresh connection; returns what came back until the
    server closed (or the wait ended), and whether it closed."""
    c = socket.create_connection(("127.0.0.1", PORT))
    c.settimeout(read_seconds)
    got = b""
    try:
        c.sendall(payload)
        c.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # the server may close before it has read everything
    closed = False
    try:
        while True:
            b = c.recv(65536)
            if not b:
                closed = True
                break
            got += b
    except socket.timeout:
        pass
    except OSError:
        closed = True
    c.close()
    return got, closed


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def case_hostile_clients():
    """Garbage, a 1 MB head, 500 idle connections, a client that drips: none
    keeps a scrape from its answer within the time-out."""
    lm = emulator(ARGS.example)
    s = serve()
    up_within(2, 1, "before")

    garbage = [
        # (request bytes, why)
        (b"\x00\xff\x16\x03\x01" * 200, "binary, a TLS hello's start"),
        (b"GET\r\n\r\n", "no target, no version"),
        (b"GET / HTTP/9.9\r\n\r\n", "unknown version"),
        (b"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "a header line without a colon"),
        (b"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "negative length"),
        (b"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "a body on GET"),
        (b"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n", "a chunked body"),
        (b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\n\r\n", "a 100 KB target"),
        (b"G\x00T / HTTP/1.1\r\n\r\n", "a zero byte in the method"),
        (os.urandom(65536), "random bytes"),
    ]
    for payload, why in garbage:
        got, closed = raw(payload)
        print("garbage (%s): %r, closed %r" % (why, got.split(b"\r\n")[0], closed))
        status = got[:12]
        check(closed and re.match(rb"HTTP/1\.1 4(00|31)", status or b"HTTP/1.1 400"),
              "garbage (%s): closed %r, answer %r" % (why, closed, got[:80]))
    up_within(2, 1, "after garbage")

    # A 1 MB head: 431 and closed, while a scrape goes through.
    head = b"GET /metrics HTTP/1.1\r\nX-Fill: " + b"a" * (1 << 20) + b"\r\n\r\n"
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        big = pool.submit(raw, head)
        up_within(2, 1, "beside a 1 MB head")
        got, closed = big.result()
    print("1 MB head: %r, closed %r" % (got.split(b"\r\n")[0], closed))
    check(closed and (got == b"" or got.startswith(b"HTTP/1.1 431")), "1 MB head: %r" % got[:80])

    # 500 idle connections, then 500 that stop half way through a head.
    idle = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(500)]
    up_within(2, 1, "with 500 idle connections open")
    half = []
    for _ in range(500):
        c = socket.create_connection(("127.0.0.1", PORT))
        c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        half.append(c)
    up_within(2, 1, "with 500 half requests open")
    fds = open_fds(s.p.pid)
    print("serve holds %d descriptors with 1000 connections offered" % fds)
    check(fds < 300, "serve holds %d descriptors with 1000 connections offered" % fds)
    for c in idle + half:
        c.close()

    # One byte a second: scrapes go on; the server ends it after its read time.
    drip = socket.create_connection(("127.0.0.1", PORT))
    request = b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"s" * 100
    started = time.monotonic()
    closed_after = None
    for i, byte in enumerate(request):
        try:
            drip.sendall(bytes([byte]))
        except OSError:
            closed_after = time.monotonic() - started
            break
        if i % 3 == 0:
            up_within(2, 1, "beside a client sending a byte a second")
        time.sleep(max(0, started + i + 1 - time.monotonic()))
    print("the dripping client was cut off after %r s" % closed_after)
    check(closed_after is not None and closed_after < 15,
          "the dripping client was not cut off (%r s)" % closed_after)
    drip.close()
    check(s.stop() == 0, "serve status: %s" % s.output())
    lm.stop()


def case_soak():
    """10,000 scrapes in a row: resident memory and descriptors stay flat."""
    lm = emulator(os.path.join(ARGS.pages, "small-table.http"))
    env = dict(os.environ)
    # ASan keeps freed blocks in a quarantine of 256 MB; a small one keeps
    # the resident size a measure of what the program holds.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"
    s = serve(env=env)

    def rss():
        with open("/proc/%d/status" % s.p.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))

    def scrapes(n):
        for _ in range(n):
            status, _, body, _ = get(BASE + "/metrics")
            if status != 200 or b"kovhasp_up 1" not in body:
                check(False, "a scrape failed: %d %r" % (status, body[:200]))
                return
    scrapes(1000)
    time.sleep(0.5)
    before_rss, before_fds = rss(), open_fds(s.p.pid)
    scrapes(10000)
    time.sleep(0.5)  # the last connection's close reaches the server
    after_rss, after_fds = rss(), open_fds(s.p.pid)
    print("resident: %d kB before, %d kB after; descriptors %d, %d" % (
        before_rss, after_rss, before_fds, after_fds))
    check(after_rss - before_rss < 1024, "resident memory grew by %d kB" % (after_rss - before_rss))
    check(after_fds <= before_fds, "descriptors grew from %d to %d" % (before_fds, after_fds))
    check(s.stop() == 0, "serve status (a leak report?): %s" % s.output()[-3000:])
    lm.stop()


# --- The inventory page in a browser -----------------------------------------

def case_browser():
    """Chromium loads /: the rows, the days-left cells and their classes; a
    hostile product name shows as text and runs nothing."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    lm = emulator(os.path.join(ARGS.pages, "inventory.http"))
    s = serve("--now", "2026-06-01T12:00", "--warning", "30", "--critical", "7")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1360,900",
                 "--user-data-dir=" + os.path.join(ARGS.work, "chromium-profile")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                                              log_path=os.path.join(ARGS.work, "chromedriver.log")),
                              options=options)
    try:
        driver.get(BASE + "/")
        title = socket.gethostname() + ": licences (127.0.0.1:1947)"
        check(driver.title == title, "title %r, not %r" % (driver.title, title))
        # JavaScript is on, so a hostile text that became a script would run.
        check(driver.execute_script("return window.kovhaspOwned === undefined"),
              "a script from the page ran")
        check(driver.find_elements(By.TAG_NAME, "script") == [], "the page holds a script")
        rows = driver.find_elements(By.CSS_SELECTOR, "table#features tbody tr")
        cells = [[td.text for td in r.find_elements(By.TAG_NAME, "td")] for r in rows]
        # The next problem first, each state a word and a class, the ended
        # last of them; then the rest, soonest end first.
        got = [(c[0], r.get_attribute("class"), c[4], c[8]) for r, c in zip(rows, cells)]
        want = [
            ("critical", "critical", "2", "3"),     # 2026-06-04 12:00
            ("warning", "warning", "3", "20"),      # 2026-06-21
            ("unusable", "unusable", "4", "200"),   # ends far off, but unusable
            ("ended", "ended", "1", "expired"),     # ended on 2026-05-20
            ("ok", "ok", "7", "90"),                # the remote key's, 2026-08-30
            ("ok", "ok", "0", ""),                  # perpetual
            ("ok", "ok", "5", ""),                  # 3 executions, no minimum given
        ]
        check(got == want, "feature rows:\n  want %r\n  got  %r" % (want, got))
        # Shown as text, and the bidirectional controls as escapes, so they
        # reorder nothing.
        hostile = "<script>window.kovhaspOwned=1</script>\"quoted\" &amp; \\xe2\\x80\\xaereversed\\xe2\\x80\\xac"
        products = [c[3] for c in cells]
        check(hostile in products, "hostile product not shown as text: %r" % products)
        body = driver.find_element(By.TAG_NAME, "body").text
        check("\u202e" not in body and "\u202c" not in body, "a bidirectional control reached the page")
        keys = driver.find_elements(By.CSS_SELECTOR, "table#keys tbody tr")
        key_cells = [[td.text for td in r.find_elements(By.TAG_NAME, "td")] for r in keys]
        check(len(key_cells) == 2 and key_cells[1][2] == "remote 10.1.2.3",
              "keys table: %r" % key_cells)
        link = driver.find_element(By.CSS_SELECTOR, "a[href='/metrics']")
        check(link is not None, "no link to /metrics")
        check("2026-06-01 12:00" in driver.find_element(By.TAG_NAME, "body").text,
              "when it was read is not on the page")
        shot = os.path.join(ARGS.work, "inventory.png")
        driver.save_screenshot(shot)
        print("screenshot: " + shot)
        # Nothing fetched from elsewhere: every resource the page loaded is its own.
        entries = driver.execute_script(
            "return performance.getEntriesByType('resource').map(function(e){return e.name})")
        check(entries == [], "resources loaded: %r" % entries)
    finally:
        driver.quit()
    s.stop()
    lm.stop()


# --- Windows -----------------------------------------------------------------

def case_wine():
    """kovhasp.exe serve under Wine, scraped by Prometheus."""
    s = serve()
    prom = Prometheus(ARGS.work, {"kovhasp": ["127.0.0.1:%d" % PORT]})
    wait_until(lambda: prom.query('kovhasp_up{job="kovhasp"} == 1'), 120, "kovhasp_up 1 under Wine")
    features = prom.query('kovhasp_features{job="kovhasp"}')
    want = sum(1 for o in page_objects(ARGS.example) if "fid" in o)
    check([v for _, v in features] == [want], "kovhasp_features %r, want %d" % (features, want))
    prom.stop()
    # Wine turns SIGINT into the console's Ctrl-C event: the handler ends
    # serve with status 0, which isolate passes on.
    exe = descendant(s.p.pid, "kovhasp.exe")
    if check(exe is not None, "no kovhasp.exe process under isolate"):
        os.kill(exe, signal.SIGINT)
    check(s.wait(60) == 0, "status after Ctrl-C under Wine: %s" % s.output())


def main():
    harness.run_case(globals(), ("--tool", "--emulator", "--isolate", "--pages", "--example", "--rules", "--work"))


if __name__ == "__main__":
    main()
