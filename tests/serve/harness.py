"""Processes and HTTP for the tests of `kovhasp serve`.

Every test runs inside tests/isolate, in a network namespace of its own: the
licence manager emulator, kovhasp serve, Prometheus and the node exporter all
listen on that namespace's loopback, and end with the test.
"""
import argparse
import atexit
import ctypes
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

FAILURES = []
LIVE = []  # every Process started; end_all() ends those still running


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)
    return ok


def finish():
    """Exits 0 when every check held."""
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        sys.exit(1)
    print("serve test: ok")
    sys.exit(0)


def run_case(scope, options, cases=None, isolated=True, before=None):
    """The entry of every test script here: reads the case's name and the
    paths `options` names (and --wine), gives the case a work folder of its
    own, sets scope["ARGS"], runs the case (from `cases`, or the scope's
    case_NAME) and exits through finish()."""
    ap = argparse.ArgumentParser()
    ap.add_argument("case")
    for name in options:
        ap.add_argument(name)
    ap.add_argument("--wine", action="store_true")
    args = ap.parse_args()
    args.work = os.path.join(args.work, args.case)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    scope["ARGS"] = args
    case = (cases or {}).get(args.case) or scope.get("case_" + args.case)
    if not case:
        print("unknown case " + args.case, file=sys.stderr)
        sys.exit(2)
    if isolated and not os.environ.get("KOVHASP_ISOLATED"):
        print("run me through tests/isolate", file=sys.stderr)
        sys.exit(2)
    if before:
        before(args)
    # A test ended by ctest's timeout ends its programs too (atexit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    case()
    finish()


def wait_until(probe, seconds, what):
    """Calls probe() until it returns a true value, for at most `seconds`;
    returns that value, or None after recording a failure."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except (OSError, http.client.HTTPException, ValueError):
            value = None
        if value:
            return value
        if time.monotonic() > end:
            check(False, "gave up waiting for " + what)
            return None
        time.sleep(0.1)


def _die_with_parent():
    """In the child, before exec: SIGTERM when the test's process dies,
    even by SIGKILL (Linux's PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM, 0, 0, 0)


def end_all():
    """Ends every Process still running, with its process group (a Wine
    program's, say): SIGTERM, then SIGKILL after 20 s.  Runs at exit, so a
    test that fails or raises leaves nothing behind."""
    for proc in reversed(LIVE):
        if proc.p.poll() is None:
            proc.signal_group(signal.SIGTERM)
    end = time.monotonic() + 20
    for proc in reversed(LIVE):
        try:
            proc.p.wait(max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            print("%s did not end on SIGTERM; killed" % proc.name, file=sys.stderr)
            proc.signal_group(signal.SIGKILL)
            proc.p.wait()
        proc.signal_group(signal.SIGKILL)  # what it left in its group


atexit.register(end_all)


class Process:
    """A program run for the test, its output kept in the work directory.
    It runs in a process group of its own, ended when the test ends."""

    def __init__(self, name, cmd, work, env=None):
        self.name = name
        self.log = os.path.join(work, name + ".log")
        # Only from the main thread: the signal follows the thread that started it.
        main = threading.current_thread() is threading.main_thread()
        with open(self.log, "wb") as log:
            self.p = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, env=env,
                                      start_new_session=True, preexec_fn=_die_with_parent if main else None)
        LIVE.append(self)

    def signal_group(self, sig):
        try:
            os.killpg(self.p.pid, sig)
        except OSError:
            pass

    def running(self):
        return self.p.poll() is None

    def stop(self, sig=signal.SIGTERM, seconds=20):
        """Sends sig and waits; returns the exit status (None if it had to be killed)."""
        if self.p.poll() is None:
            self.p.send_signal(sig)
            try:
                return self.p.wait(seconds)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
                check(False, "%s did not end within %d s of signal %d" % (self.name, seconds, sig))
                return None
        return self.p.returncode

    def wait(self, seconds):
        """The exit status once it ends by itself within `seconds`; else
        it is killed, and None."""
        try:
            return self.p.wait(seconds)
        except subprocess.TimeoutExpired:
            return self.stop(signal.SIGKILL)

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")


def descendant(pid, name):
    """The pid of a process named `name` among pid's descendants, or None.
    (Only our own: other programs of that name may run on the machine.)"""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append((int(entry), comm))
    todo = [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            if comm == name:
                return child
            todo.append(child)
    return None


def listening(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def wait_listening(proc, port, seconds=30, host="127.0.0.1"):
    def probe():
        if not proc.running():
            raise ValueError
        return listening(port, host)
    if not wait_until(probe, seconds, "%s on port %d" % (proc.name, port)):
        print(proc.output(), file=sys.stderr)
        return False
    return True


def get(url, headers=None, method="GET", timeout=30):
    """One request on a fresh connection: (status, headers dict, body bytes, seconds)."""
    u = urllib.parse.urlsplit(url)
    start = time.monotonic()
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)
    try:
        c.request(method, u.path + ("?" + u.query if u.query else ""), headers=headers or {})
        r = c.getresponse()
        body = r.read()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, body, time.monotonic() - start
    finally:
        c.close()


def metrics(text):
    """The samples of a text exposition: [(name, labels dict, value)]."""
    out = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        name_labels, value = line.rsplit(" ", 1)
        labels = {}
        if "{" in name_labels:
            name, rest = name_labels.split("{", 1)
            rest = rest[:-1]
            i = 0
            while i < len(rest):
                eq = rest.index("=", i)
                key = rest[i:eq].strip(",")
                j = eq + 2
                val = []
                while rest[j] != '"':
                    if rest[j] == "\\":
                        j += 1
                        val.append({"n": "\n", "\\": "\\", '"': '"'}[rest[j]])
                    else:
                        val.append(rest[j])
                    j += 1
                labels[key] = "".join(val)
                i = j + 1
                if i < len(rest) and rest[i] == ",":
                    i += 1
        else:
            name = name_labels
        out.append((name, labels, float(value)))
    return out


def value_of(samples, name, **labels):
    """The value of the one sample of `name` with these labels, or None."""
    found = [v for n, l, v in samples
             if n == name and all(l.get(k) == w for k, w in labels.items())]
    return found[0] if len(found) == 1 else None


class Prometheus:
    """Debian's Prometheus, scraping the given jobs every second, with rules."""

    def __init__(self, work, jobs, rules=None, port=9090):
        self.port = port
        config = {
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s",
                       "scrape_timeout": "1s"},
            "scrape_configs": [
                {"job_name": name, "static_configs": [{"targets": targets}]}
                for name, targets in jobs.items()],
        }
        if rules:
            config["rule_files"] = [rules]
        path = os.path.join(work, "prometheus.yml")
        with open(path, "w") as f:
            json.dump(config, f)  # JSON is YAML
        data = os.path.join(work, "prometheus-data")
        self.proc = Process("prometheus", [
            "prometheus", "--config.file=" + path, "--storage.tsdb.path=" + data,
            "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"], work)
        wait_listening(self.proc, port, 60)

    def api(self, path, **params):
        status, _, body, _ = get("http://127.0.0.1:%d/api/v1/%s?%s" % (
            self.port, path, urllib.parse.urlencode(params)))
        answer = json.loads(body)
        if status != 200 or answer.get("status") != "success":
            raise ValueError(body)
        return answer["data"]

    def query(self, expr):
        """The instant vector of expr: [(labels, float value)]."""
        return [(r["metric"], float(r["value"][1])) for r in self.api("query", query=expr)["result"]]

    def alerts(self):
        return self.api("alerts")["alerts"]

    def stop(self):
        return self.proc.stop()
