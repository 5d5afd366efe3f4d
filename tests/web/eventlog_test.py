#!/usr/bin/env python3
"""kovhasp.exe's service under Wine's service manager, with a login asked:
refused logins reach the Application event log folded, at most one entry
a minute for each address and reason, with their number.

    eventlog_test.py refused --tool KOVHASP.EXE --work DIR

Wine keeps no event log that can be read back; its +eventlog trace shows
each entry as the service reports it, and that is what is read here.  Run
it through tests/isolate (no --wine: it makes its own prefix, to trace).
"""
import base64
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
import harness  # noqa: E402
from harness import check, wait_until  # noqa: E402

ARGS = None
PORT = 9947


def bcrypt(password, cost):
    r = subprocess.run(["htpasswd", "-nbBC", str(cost), "", password], stdout=subprocess.PIPE, check=True)
    return r.stdout.decode().strip().lstrip(":")


def status_of(login):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    try:
        c.request("GET", "/metrics", headers={"Authorization": "Basic " + base64.b64encode(login.encode()).decode()})
        r = c.getresponse()
        r.read()
        return r.status
    finally:
        c.close()


def case_refused():
    prefix = tempfile.mkdtemp(prefix="kovhasp-eventlog-")
    template = os.environ.get("KOVHASP_WINE_TEMPLATE")
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all,+eventlog",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    trace_path = os.path.join(ARGS.work, "wine.log")
    trace = open(trace_path, "ab")

    def wine(*args, seconds=120):
        return subprocess.run(["wine"] + list(args), env=env, stdout=subprocess.PIPE, stderr=trace,
                              stdin=subprocess.DEVNULL, timeout=seconds)

    # Wine ends its session, services and all, a few seconds after its last
    # program exits, where a Windows machine's services run on.  A console
    # that waits on its input stands for the machine being up.  It starts
    # the session's services, which write to its error output: the trace.
    session = None
    try:
        if template and os.path.isdir(template):
            subprocess.run(["cp", "-al", template + "/.", prefix + "/"], check=True)
            for reg in os.listdir(prefix):
                if reg.endswith(".reg"):
                    os.unlink(os.path.join(prefix, reg))
                    shutil.copy(os.path.join(template, reg), os.path.join(prefix, reg))
        session = subprocess.Popen(["wine", "cmd", "/q", "/k"], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=trace)
        config = os.path.join(ARGS.work, "web.yml")
        with open(config, "w") as f:
            f.write("basic_auth_users:\n  alice: %s\n" % bcrypt("kov-word-1", 4))
        r = wine(ARGS.tool, "service", "install", "--listen=127.0.0.1:%d" % PORT, "--web.config.file=Z:" + config)
        print("service install: %d %s" % (r.returncode, r.stdout.decode(errors="replace").strip()))
        if not check(r.returncode == 0, "service install: %d" % r.returncode):
            return
        wait_until(lambda: harness.listening(PORT), 60, "the service")
        # Four wrong passwords for alice, two unknown names, then the login.
        codes = [status_of("alice:not-it-%d" % i) for i in range(4)] + [status_of("mallory:x"), status_of("eve:y")]
        codes.append(status_of("alice:kov-word-1"))
        print("answers: %r" % codes)
        check(codes == [401] * 6 + [200], "answers %r" % codes)
        time.sleep(1)
        r = wine(ARGS.tool, "service", "uninstall")  # stops it: what is still counted is said
        check(r.returncode == 0, "service uninstall: %d" % r.returncode)
        session.stdin.close()
        session.wait(60)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    finally:
        if session and session.poll() is None:
            session.kill()
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
        trace.close()
        shutil.rmtree(prefix, ignore_errors=True)
    text = open(trace_path, encoding="utf-8", errors="replace").read()
    # Each entry's text as the trace shows it, its quotes escaped.
    entries = [m.group(1).replace('\\"', '"') for m in re.finditer(r'ReportEventW L"((?:[^"\\]|\\.)*)"', text)]
    entries = [e for e in entries if e.startswith("refused ")]
    print("the refusals in the event log:\n  " + "\n  ".join(entries))
    want = ['refused a login from 127.0.0.1: wrong password for user "alice"',
            "refused a login from 127.0.0.1: unknown user"]
    check(entries[:2] == want, "the first entries: %r" % entries[:2])
    folded = [e for e in entries[2:] if "(folded into this line)" in e]
    check(len(entries) == 4 and len(folded) == 2, "%d entries, %d folded: %r" % (len(entries), len(folded), entries))
    check(any(e.startswith("refused 3 more logins from 127.0.0.1 in the last ") and "alice" in e for e in folded) and
          any(e.startswith("refused 1 more login from 127.0.0.1 in the last ") and "unknown user" in e
              for e in folded), "the folded entries: %r" % folded)
    check("not-it" not in text and "kov-word" not in text, "a password in the event log")


def main():
    harness.run_case(globals(), ("--tool", "--work"))


if __name__ == "__main__":
    main()
