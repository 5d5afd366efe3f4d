#!/usr/bin/env python3
"""The shipped alert rules and Alertmanager example, operated together:
the licence manager emulator, kovhasp serve, Debian's Prometheus and
Alertmanager, and a webhook receiver that writes down every notification.

    alerts_test.py timeline --tool PATH --emulator PATH --rules PATH
                            --alertmanager-config PATH --work DIR

Time runs 30 times faster than in a fleet: a scrape and an evaluation every
2 s stand for every minute, and every duration of the rules and of the
Alertmanager example is scaled alike.  The timeline, and what must be
notified at each step (nothing else may be):

  | event                          | notifications                                      |
  |--------------------------------|----------------------------------------------------|
  | start                          | firing: each licence alert of the page             |
  | the licence manager stops      | firing: ServiceDown (reason refused)               |
  | the licence manager returns    | resolved: ServiceDown                              |
  | serve stops                    | firing: ExporterDown                               |
  | serve returns                  | resolved: ExporterDown                             |
  | renewals, one key taken away   | resolved: the renewed ones; firing: KeyGone        |

No licence alert is resolved by an outage, and none is sent again when
the outage ends.
"""
import datetime
import http.server
import json
import os
import re
import threading
import time

from harness import Process, check, get, run_case, wait_listening, wait_until

ARGS = None
SCALE = 30  # one minute of the fleet is two seconds here
SERVE_PORT, PROM_PORT, AM_PORT, HOOK_PORT = 9947, 9090, 9093, 5001


def scaled(seconds):
    s = seconds / SCALE
    return "%ds" % s if s == int(s) else "%dms" % int(s * 1000)


def scale_durations(text):
    """Every Prometheus duration in the text (5m, 1h, 24h, 30s), 30 times shorter."""
    units = {"s": 1, "m": 60, "h": 3600, "d": 86400}

    def one(m):
        return scaled(int(m.group(1)) * units[m.group(2)])
    return re.sub(r"(?<![\w.])(\d+)([smhd])\b", one, text)


def date(t):
    d = datetime.datetime.fromtimestamp(t)
    return "%s %s %d, %d %d:%02d" % (d.strftime("%a"), d.strftime("%b"), d.day, d.year, d.hour, d.minute)


def period(start, end):
    return "Time Period (%d days) Start: %s End: %s" % ((end - start) // 86400, date(start), date(end))


def page(path, renewed):
    now = int(time.time())
    day = 86400
    rows = [
        ("500100200", "1", period(now - 40 * day, now - 10 * day)),            # ended
        ("500100200", "2", period(now - 10 * day, now + (400 if renewed else 20) * day)),  # ending soon
        ("500100200", "3", "Execution counter;%d" % (10 if renewed else 0)),   # exhausted
        ("500100200", "4", "Expired"),                                         # ended, in words
        ("500100200", "5", "Perpetual"),
    ]
    if not renewed:
        rows.append(("600300400", "1", "Perpetual"))  # the key that goes
    objects = []
    for n, (key, fid, lic) in enumerate(rows, 1):
        objects.append(json.dumps({"ndx": str(n), "fid": fid, "haspid": key, "ven": "77", "prname": "Ledger",
                                   "isloc": "1", "ip": "127.0.0.1", "unusable": "0", "acc": "Loc", "lic": lic}))
    body = "[\n" + ",\n".join(objects) + "\n]\n"
    with open(path, "w") as f:
        f.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body)
    return path


class Receiver:
    """The webhook receiver: every alert of every notification, in order,
    as (seconds since start, status, alertname, labels, annotations)."""

    def __init__(self):
        self.seen = []
        self.lock = threading.Lock()
        self.start = time.monotonic()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                with outer.lock:
                    for a in body["alerts"]:
                        outer.seen.append((time.monotonic() - outer.start, a["status"],
                                           a["labels"]["alertname"], a["labels"], a.get("annotations", {})))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", HOOK_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def now(self):
        return time.monotonic() - self.start

    def mark(self):
        with self.lock:
            return len(self.seen)

    def since(self, mark):
        with self.lock:
            return self.seen[mark:]

    def stop(self):
        self.server.shutdown()


def name(alert):
    """An alert as the table names it: its name and what it is about."""
    alertname, labels = alert[2], alert[3]
    short = alertname.replace("Kovhasp", "")
    about = "/".join(labels[k] for k in ("key", "feature") if k in labels)
    return short + ("(" + about + ")" if about else "")


def changes(before, notified):
    """The (status, alert) changes in `notified` against what each alert was
    last notified as in `before`; a repeat of the same status is none."""
    last = {}
    for a in before:
        last[name(a)] = a[1]
    out = []
    for a in notified:
        if last.get(name(a)) != a[1]:
            out.append((a[1], name(a)))
            last[name(a)] = a[1]
    return out


def expect(receiver, mark, wanted, settle, what):
    """Waits `settle` seconds, then checks that the notifications since
    `mark` changed exactly the alerts in `wanted` (a set of (status, name))."""
    time.sleep(settle)
    got = changes(receiver.since(0)[:mark], receiver.since(mark))
    check(set(got) == set(wanted) and len(got) == len(wanted),
          "%s: notified %s, expected %s" % (what, sorted(got), sorted(wanted)))
    return receiver.mark()


def case_timeline():
    work = ARGS.work
    rules = os.path.join(work, "rules.yml")
    with open(ARGS.rules) as f:
        open(rules, "w").write(scale_durations(f.read()))
    am_config = os.path.join(work, "alertmanager.yml")
    with open(ARGS.alertmanager_config) as f:
        text = scale_durations(f.read())
    open(am_config, "w").write(text.replace("http://127.0.0.1:5001/alerts", "http://127.0.0.1:%d/alerts" % HOOK_PORT))
    prom_config = os.path.join(work, "prometheus.yml")
    with open(prom_config, "w") as f:
        json.dump({
            "global": {"scrape_interval": "2s", "evaluation_interval": "2s", "scrape_timeout": "1500ms"},
            "rule_files": [rules],
            "alerting": {"alertmanagers": [{"static_configs": [{"targets": ["127.0.0.1:%d" % AM_PORT]}]}]},
            "scrape_configs": [{"job_name": "kovhasp",
                                "static_configs": [{"targets": ["127.0.0.1:%d" % SERVE_PORT]}]}],
        }, f)
    first = page(os.path.join(work, "first.http"), renewed=False)
    renewed = page(os.path.join(work, "renewed.http"), renewed=True)

    procs = {}

    def start(key, name, cmd, port):
        procs[key] = Process(name, cmd, work)
        wait_listening(procs[key], port, 60)

    def emulator(path):
        ready = os.path.join(work, "lm.ready")
        if os.path.exists(ready):
            os.unlink(ready)
        procs["lm"] = Process("emulator", [ARGS.emulator, "--ready", ready, path], work)
        wait_until(lambda: os.path.exists(ready), 30, "the emulator")

    def serve():
        start("serve", "serve", [ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % SERVE_PORT], SERVE_PORT)

    receiver = Receiver()
    try:
        emulator(first)
        serve()
        start("am", "alertmanager", [
            "prometheus-alertmanager", "--config.file=" + am_config,
            "--storage.path=" + os.path.join(work, "am-data"),
            "--web.listen-address=127.0.0.1:%d" % AM_PORT, "--cluster.listen-address=",
            "--log.level=warn"], AM_PORT)
        start("prom", "prometheus", [
            "prometheus", "--config.file=" + prom_config,
            "--storage.tsdb.path=" + os.path.join(work, "prometheus-data"),
            "--web.listen-address=127.0.0.1:%d" % PROM_PORT, "--log.level=warn"], PROM_PORT)

        firing = {("firing", n) for n in ("LicenceEnded(500100200/1)", "LicenceEnded(500100200/4)",
                                           "LicenceEndingSoon(500100200/2)", "ExecutionsExhausted(500100200/3)")}
        wait_until(lambda: len({name(a) for a in receiver.since(0)}) >= 4, 60, "the first notifications")
        mark = expect(receiver, 0, firing, 4, "start")

        # Both "ended" alerts carry one label set, whatever made them.
        ended = [a[3] for a in receiver.since(0) if a[2] == "KovhaspLicenceEnded"]
        check(len({tuple(sorted(l)) for l in ended}) == 1, "KovhaspLicenceEnded label sets differ: %s" % ended)

        def outage(what, proc, alert, restart, reason=None):
            """`proc` stopped for 6 fleet minutes (KovhaspAbsent would take
            10): `alert` notified within 3, with the reason, and nothing
            else; resolved, and nothing else, once `restart` has run."""
            stopped = receiver.now()
            procs[proc].stop()
            time.sleep(6 * 60 / SCALE)
            down = [a for a in receiver.since(mark) if a[2] == "Kovhasp" + alert]
            check(bool(down) and down[0][0] - stopped <= 3 * 60 / SCALE,
                  "%s notified within 3 fleet minutes of the stop: %s" % (alert, down))
            if reason:
                check(bool(down) and "(reason: %s)" % reason in down[0][4].get("description", ""),
                      "%s names the reason %s: %s" % (alert, reason, down))
            at = expect(receiver, mark, {("firing", alert)}, 0, what + " stopped")
            restart()
            return expect(receiver, at, {("resolved", alert)}, 16, what + " back")

        mark = outage("licence manager", "lm", "ServiceDown", lambda: emulator(first), reason="refused")
        mark = outage("serve", "serve", "ExporterDown", serve)

        # Renewals, and key 600300400 taken away, while the licence manager
        # restarts with its new page.
        procs["lm"].stop()
        emulator(renewed)
        mark = expect(receiver, mark, {("resolved", "LicenceEndingSoon(500100200/2)"),
                                       ("resolved", "ExecutionsExhausted(500100200/3)"),
                                       ("firing", "KeyGone(600300400)")},
                      15 * 60 / SCALE + 12, "renewed, key gone")
    finally:
        for p in reversed(list(procs.values())):
            p.stop()
        receiver.stop()
    for a in receiver.since(0):
        print("%6.1f s  %-8s %s" % (a[0], a[1], name(a)))


run_case(globals(), ["--tool", "--emulator", "--rules", "--alertmanager-config", "--work"])
