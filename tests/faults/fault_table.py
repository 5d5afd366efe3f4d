#!/usr/bin/env python3
"""One table of service faults against every output of the tool.

    fault_table.py --tool PATH --emulator PATH --isolate PATH --pages DIR --work DIR

Each row is a way the licence manager on 127.0.0.1:1947 can fail (or a page
that truly lists nothing); each column is what one output says about it: the
exit status and message of `kovhasp features`, the status line of `kovhasp
check`, and from `kovhasp serve` the /metrics `kovhasp_up` with its
`kovhasp_scan_failed` reason, the status and error of /api/features, and the
inventory page's reason.  Every row runs in a network namespace of its own
(tests/isolate), with the emulator answering every connection at once, and
the rows run side by side.

Run without --row, it runs every row through tests/isolate and compares;
with --row NAME it is that row's inside, run by tests/isolate beside the
emulator, and prints what it saw as JSON.
"""
import argparse
import concurrent.futures
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

ARGS = None
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
# A small feature table of our own: the faults come before, in or after it.
TABLE = (b'[{"ndx":"1","fid":"3","haspid":"602214076","ven":"7321","prname":"Drafting",'
         b'"isloc":"1","acc":"Loc","lic":"Perpetual"}]\n')
# The same table under a head that declares its length: cut short, it is
# told by the head (the only way under Wine, whose recv reports a reset by
# the peer as an orderly close).
MEASURED = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % len(TABLE)) + TABLE
MID_PAGE = len(MEASURED) - len(TABLE) // 2

# (row, the page served, emulator options, --timeout of the tool; then what
# every output must say: features' exit status and a phrase of its message,
# the reason word (None: up), and whether the page is up with 0 features.)
ROWS = [
    ("refused", None, "", 2, 4, "nothing listens on 127.0.0.1:1947", "refused"),
    ("closed at once", "table", "--close", 2, 5, "closed the connection before answering", "closed"),
    ("reset before a byte", "table", "--reset", 2, 5, "reset the connection", "reset"),
    ("reset mid-page", "table", "--reset --piece 60", 2, 5, "reset the connection", "reset"),
    ("closed mid-page, short of its length", "measured", "--stall 100 --piece %d" % MID_PAGE, 2, 5,
     "closed the connection before its page ended", "truncated"),
    ("HTTP 500", "error", "", 2, 5, "HTTP status 500", "http_error"),
    ("a part, then silence past the budget", "table", "--stall 10500 --piece 60", 14, 3,
     "stopped sending for 10 s", "stalled"),
    ("a drip past --timeout", "table", "--piece 1 --pause 100", 1, 3, "did not answer within 1 s",
     "timeout"),
    ("a page past the size cap", "table", "--endless", 30, 5, "larger than 128 MiB", "too_large"),
    ("a true empty page", "empty", "", 2, 1, "answered but lists no feature", None),
]


def page_file(kind):
    path = os.path.join(ARGS.work, kind + ".http")
    body = {"table": HEAD + TABLE, "measured": MEASURED, "empty": HEAD + b"[]\n",
            "error": b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                     b"Connection: close\r\n\r\n" + TABLE}[kind]
    with open(path, "wb") as f:
        f.write(body)
    return path


# ---- Inside one row's namespace ---------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def curl(url, timeout):
    """(status, body) as curl sees them."""
    p = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", str(timeout + 5),
                        "-H", "X-Prometheus-Scrape-Timeout-Seconds: %g" % timeout, url],
                       stdout=subprocess.PIPE, timeout=timeout + 30)
    body, _, status = p.stdout.rpartition(b"\n")
    return int(status or 0), body


def inside(timeout):
    """Runs every output side by side against the service of this namespace."""
    port = free_port()
    serve = subprocess.Popen([ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % port,
                              "--timeout", str(timeout)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for _ in range(200):
        if listening(port):
            break
        time.sleep(0.05)
    base = "http://127.0.0.1:%d" % port

    def tool(args):
        p = subprocess.run([ARGS.tool] + args + ["--timeout", str(timeout)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout + 60)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    with concurrent.futures.ThreadPoolExecutor(max_workers=5) as pool:
        features = pool.submit(tool, ["features"])
        check = pool.submit(tool, ["check"])
        # Requests that come while a scan is in flight share it.
        metrics = pool.submit(curl, base + "/metrics", timeout)
        api = pool.submit(curl, base + "/api/features", timeout)
        page = pool.submit(curl, base + "/", timeout)
        seen = {"features": features.result(), "check": check.result()}
        m, a, p = metrics.result(), api.result(), page.result()
    serve.send_signal(signal.SIGTERM)
    serve.wait(timeout=30)
    text = m[1].decode("utf-8", "replace")
    up = re.search(r"^kovhasp_up (\d)$", text, re.M)
    seen["metrics"] = {"status": m[0], "up": int(up.group(1)) if up else None,
                       "failed": re.findall(r'^kovhasp_scan_failed\{reason="([a-z_]+)"\} 1$', text, re.M),
                       "features": re.findall(r"^kovhasp_features (\d+)$", text, re.M)}
    try:
        body = json.loads(a[1])
    except ValueError:
        body = a[1].decode("utf-8", "replace")
    seen["api"] = {"status": a[0], "body": body}
    html = p[1].decode("utf-8", "replace")
    reason = re.search(r'<p class="failed" data-reason="([a-z_]+)">', html)
    seen["page"] = {"status": p[0], "reason": reason.group(1) if reason else None,
                    "lists no feature": "The licence manager lists no feature." in html}
    print(json.dumps(seen))


# ---- The table --------------------------------------------------------------

def run_row(row):
    name, kind, options, timeout = row[:4]
    cmd = [ARGS.isolate]
    if kind:
        cmd += ["--serve", page_file(kind)]
    cmd += [sys.executable, os.path.abspath(__file__), "--row", name, "--timeout", str(timeout),
            "--tool", ARGS.tool]
    env = dict(os.environ, KOVHASP_LM_EMULATOR=ARGS.emulator,
               KOVHASP_LM_OPTIONS=("--parallel " + options).strip())
    begin = time.monotonic()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
    seconds = time.monotonic() - begin
    try:
        return json.loads(p.stdout.decode().strip().splitlines()[-1]), seconds
    except (ValueError, IndexError):
        return {"error": p.stdout.decode() + p.stderr.decode()}, seconds


def expect(row):
    """What every output says for the row."""
    name, kind, options, timeout, status, phrase, reason = row
    if reason is None:
        return {"features": (status, phrase), "check": "KOVHASP CRITICAL - empty: ",
                "metrics": {"status": 200, "up": 1, "failed": [], "features": ["0"]},
                "api": (200, []), "page": {"status": 200, "reason": None, "lists no feature": True}}
    return {"features": (status, phrase), "check": "KOVHASP CRITICAL - %s: " % reason,
            "metrics": {"status": 200, "up": 0, "failed": [reason], "features": ["0"]},
            "api": (503, reason), "page": {"status": 503, "reason": reason, "lists no feature": False}}


def compare(row, seen):
    want = expect(row)
    wrong = []
    if "error" in seen:
        return ["the row did not run: " + seen["error"][-2000:]]
    status, out, err = seen["features"]
    if status != want["features"][0] or want["features"][1] not in err or out != "":
        wrong.append("features: status %d, stdout %r, stderr %r" % (status, out[:200], err))
    status, out, _ = seen["check"]
    if status != 2 or not out.startswith(want["check"]) or out.count("\n") != 1:
        wrong.append("check: status %d, %r" % (status, out))
    if seen["metrics"] != want["metrics"]:
        wrong.append("/metrics: %r" % seen["metrics"])
    api_status, api_body = want["api"]
    got = seen["api"]
    body_ok = (got["body"] == api_body if api_status == 200 else
               isinstance(got["body"], dict) and got["body"].get("error") == api_body
               and want["features"][1] in got["body"].get("message", ""))
    if got["status"] != api_status or not body_ok:
        wrong.append("/api/features: %r" % got)
    if seen["page"] != want["page"]:
        wrong.append("the page: %r" % seen["page"])
    return wrong


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator")
    ap.add_argument("--isolate")
    ap.add_argument("--work")
    ap.add_argument("--row")
    ap.add_argument("--timeout", type=float)
    ARGS = ap.parse_args()
    if ARGS.row:
        inside(ARGS.timeout if ARGS.timeout != int(ARGS.timeout) else int(ARGS.timeout))
        return 0
    os.makedirs(ARGS.work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(ROWS)) as pool:
        results = list(pool.map(run_row, ROWS))
    failed = 0
    for row, (seen, seconds) in zip(ROWS, results):
        wrong = compare(row, seen)
        print("%-40s %5.1f s  %s" % (row[0], seconds, "ok" if not wrong else "WRONG"))
        for w in wrong:
            print("    " + w)
        failed += bool(wrong)
    if failed:
        print("%d of %d rows wrong" % (failed, len(ROWS)))
        return 1
    print("fault table: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
