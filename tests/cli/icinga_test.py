#!/usr/bin/env python3
"""kovhasp check under the real Icinga 2 daemon, as an administrator runs it.

    icinga_test.py --tool PATH --work DIR

Runs inside tests/isolate (a network namespace of its own).  A machine whose
licence manager lists licences that ended long ago, one that ends in 20
days, and a key the administrator leaves out; Icinga 2 checks it every
second with

    kovhasp check -w 30: -c 7: --ended warning --exclude KEY

as a CheckCommand, and records each state change (an EventCommand) and
each notification to the on-call.  The licence manager then stops and comes
back.  The ended licences keep the service at WARNING, so the outage is a
change of state, and is notified; so is the return.  Icinga 2 and the
emulator end with the test, pass or fail.  Exits 0 when every check holds.
"""
import argparse
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import time

ARGS = None
FAILURES = []
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
EXCLUDED = "5150003"  # a key the administrator leaves out of the check


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def when(d):
    return "%s %s %d, %d %d:%02d" % (d.strftime("%a"), d.strftime("%b"), d.day, d.year, d.hour, d.minute)


def period(days_left):
    """A licence period of 400 days whose end is `days_left` days (and an
    hour) from now, in local time as the licence manager writes it."""
    end = datetime.datetime.now() + datetime.timedelta(days=days_left, hours=1)
    return "Time Period (400 days) Start: %s End: %s" % (when(end - datetime.timedelta(days=400)), when(end))


def record(key, product, fid, lic):
    return {"fid": str(fid), "haspid": key, "ven": "61020", "prname": product, "isloc": "1", "acc": "Loc",
            "lic": lic}


def write_page(path):
    objects = [
        record("5150001", "Orchard Planner", 1, period(-300)),
        record("5150001", "Orchard Planner", 2, period(-120)),
        record("5150001", "Orchard Planner", 3, "Expired"),
        record("5150002", "Tidewater Survey", 4, period(20)),
        record("5150002", "Tidewater Survey", 5, "Perpetual"),
        record(EXCLUDED, "Quarry Ledger", 6, period(2)),  # would be CRITICAL, but is left out
    ]
    with open(path, "wb") as f:
        f.write(HEAD + json.dumps(objects).encode())


CONFIG = r'''
include <itl>

object CheckerComponent "checker" {}
object NotificationComponent "notification" {}

object CheckCommand "kovhasp" {
  command = [ KovhaspTool, "check" ]
  arguments = {
    "-w" = "$kovhasp_warning$"
    "-c" = "$kovhasp_critical$"
    "--ended" = "$kovhasp_ended$"
    "--exclude" = { value = "$kovhasp_exclude$"; repeat_key = true }
    "--timeout" = "$kovhasp_timeout$"
  }
  vars.kovhasp_warning = "30:"
  vars.kovhasp_critical = "7:"
  vars.kovhasp_timeout = 5
}

object EventCommand "record-state" {
  command = [ "/bin/sh", "-c", "printf '%s\\t%s\\t%s\\t%s\\n' \"$$S\" \"$$T\" \"$$O\" \"$$P\" >> \"$$F\"" ]
  env = { S = "$service.state$", T = "$service.state_type$", O = "$service.output$", P = "$service.perfdata$",
          F = EventLog }
}

object NotificationCommand "record-notification" {
  command = [ "/bin/sh", "-c", "printf '%s\\t%s\\n' \"$$N\" \"$$S\" >> \"$$F\"" ]
  env = { N = "$notification.type$", S = "$service.state$", F = NotificationLog }
}

object Host "plant-7" {
  check_command = "dummy"
  vars.dummy_state = 0
}

object Service "licences" {
  host_name = "plant-7"
  check_command = "kovhasp"
  check_interval = 1s
  retry_interval = 1s
  max_check_attempts = 1
  event_command = "record-state"
  vars.kovhasp_ended = "warning"
  vars.kovhasp_exclude = [ "''' + EXCLUDED + r'''" ]
}

object User "on-call" {
  states = [ OK, Warning, Critical, Unknown ]
  types = [ Problem, Recovery ]
}

object Notification "on-call" {
  host_name = "plant-7"
  service_name = "licences"
  command = "record-notification"
  users = [ "on-call" ]
  interval = 0
}
'''


class Emulator:
    """The licence manager emulator serving `page` on 127.0.0.1:1947."""

    def __init__(self, page):
        self.page = page
        self.proc = None

    def start(self):
        ready = os.path.join(ARGS.work, "emulator.ready")
        if os.path.exists(ready):
            os.unlink(ready)
        emulator = os.path.join(os.path.dirname(ARGS.tool), "kovhasp-lm-emulator")
        self.proc = subprocess.Popen([emulator, "--ready", ready, self.page], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(ready):
            raise RuntimeError("the emulator did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [l.rstrip("\n").split("\t") for l in f if l.strip()]


def wait_for(path, count, what, seconds=30):
    """The first `count` lines of `path` once there are that many."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = lines(path)
        if len(got) >= count:
            return got[:count]
        time.sleep(0.1)
    check(False, "gave up waiting for %s: %r" % (what, lines(path)))
    return None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    ARGS = parser.parse_args()
    if not os.environ.get("KOVHASP_ISOLATED"):
        print("icinga_test.py runs under tests/isolate only", file=sys.stderr)
        return 1
    work = ARGS.work = os.path.abspath(os.path.join(ARGS.work, "icinga"))
    shutil.rmtree(work, ignore_errors=True)
    dirs = {name: os.path.join(work, name) for name in ("data", "log", "cache", "spool", "run")}
    for d in dirs.values():
        os.makedirs(d)
    page = os.path.join(work, "page.http")
    write_page(page)
    events, notices = os.path.join(work, "states.tsv"), os.path.join(work, "notifications.tsv")
    conf = os.path.join(work, "icinga2.conf")
    with open(conf, "w") as f:
        f.write(CONFIG)

    user = "root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    defines = {"DataDir": dirs["data"], "LogDir": dirs["log"], "CacheDir": dirs["cache"], "SpoolDir": dirs["spool"],
               "InitRunDir": dirs["run"], "RunAsUser": user, "RunAsGroup": user,
               "KovhaspTool": os.path.abspath(ARGS.tool), "EventLog": events, "NotificationLog": notices}
    icinga = [shutil.which("icinga2") or "/usr/sbin/icinga2", "daemon", "-c", conf]
    for name, value in defines.items():
        icinga += ["-D", "%s=%s" % (name, value)]
    lm = Emulator(page)
    daemon = None
    log = open(os.path.join(work, "icinga2.out"), "wb")
    try:
        lm.start()
        daemon = subprocess.Popen(icinga, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        # Each step: what the licence manager does, then the state change
        # and the notification it must bring.
        steps = [
            ("serving old ended licences and one ending in 20 days", None, "WARNING",
             "KOVHASP WARNING - 3 of 5 features have ended: "),
            ("stopped", lm.stop, "CRITICAL", "KOVHASP CRITICAL - refused: nothing listens on 127.0.0.1:1947"),
            ("back", lm.start, "WARNING", "KOVHASP WARNING - 3 of 5 features have ended: "),
        ]
        for n, (what, act, state, output) in enumerate(steps, 1):
            if act:
                act()
            got = wait_for(events, n, "state change %d (licence manager %s)" % (n, what))
            if not got:
                break
            s, kind, out, perf = got[-1]
            check(s == state and kind == "HARD" and out.startswith(output),
                  "licence manager %s: %s %s %r, want HARD %s %r..." % (what, kind, s, out, state, output))
            if n != 2:
                # Days left over the licences that have not ended, the ended
                # ones counted apart, the ranges as given; the key left out
                # counts nowhere.
                check(perf.startswith("days_left_min=20;30:;7: features=5 ended=3 ")
                      and EXCLUDED not in out, "perfdata %r, output %r" % (perf, out))
            got = wait_for(notices, n, "notification %d (licence manager %s)" % (n, what))
            if got:
                check(got[-1] == ["PROBLEM", state], "notification %d: %r, want PROBLEM %s" % (n, got[-1], state))
        time.sleep(2)  # a few more checks: no change, no notification
        check(len(lines(events)) == len(steps) and len(lines(notices)) == len(steps),
              "changes after the last step: %r %r" % (lines(events), lines(notices)))
    finally:
        if daemon:
            if daemon.poll() is None:
                os.killpg(daemon.pid, signal.SIGTERM)
            try:
                daemon.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(daemon.pid, signal.SIGKILL)
                daemon.wait()
        lm.stop()
        log.close()
    for line in FAILURES and open(os.path.join(work, "icinga2.out"), errors="replace").readlines()[-20:] or []:
        print("icinga2: " + line.rstrip(), file=sys.stderr)
    print("icinga test: %s" % ("ok" if not FAILURES else "%d check(s) failed" % len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
