#!/usr/bin/env python3
"""kovhasp serve --web.config.file against its real clients: curl, Debian's
Prometheus and testssl.sh, with certificates made here, at run time, by
openssl.

    tls_test.py CASE --tool PATH --emulator PATH --isolate PATH --example PAGE
                --work DIR [--wine]

CASE is one of: logins (TLS with basic auth), clientcerts (TLS with client
certificates), startup (files that stop serve at start), testssl.  With
--wine, the tool is kovhasp.exe, run under Wine (tests/isolate --wine) with
the Windows emulator beside it; the clients stay Linux's.
Run it through tests/isolate: everything listens on the test's own loopback.
"""
import atexit
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
import harness  # noqa: E402
from harness import Process, check, descendant, finish, metrics, value_of, wait_listening, wait_until  # noqa: E402

ARGS = None
PORT = 9947
URL = "https://127.0.0.1:%d/metrics" % PORT
PASSWORD = "kov-word-1"  # invented, for alice


# --- Certificates and files --------------------------------------------------

def openssl(*args):
    r = subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (" ".join(args), r.stderr.decode()))
    return r.stdout


class Pki:
    """A test authority, a server certificate for 127.0.0.1 and localhost,
    and client certificates: two from the authority, one from a stranger."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pki")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.ca = self.authority("ca", "Kovhasp Test Authority")
        self.stranger = self.authority("stranger", "Kovhasp Stranger Authority")
        self.server = self.issue("server", "localhost", "DNS:localhost,IP:127.0.0.1", "serverAuth")
        self.client = self.issue("client", "kovhasp-scraper", "DNS:scraper.kovhasp.test", "clientAuth")
        self.other = self.issue("other", "kovhasp-other", "DNS:other.kovhasp.test", "clientAuth")
        self.rogue = self.issue("rogue", "kovhasp-scraper", "DNS:scraper.kovhasp.test", "clientAuth",
                                by=self.stranger)

    def path(self, name):
        return os.path.join(self.dir, name)

    def key(self, name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", self.path(name))
        return self.path(name)

    def authority(self, name, cn):
        key = self.key(name + ".key")
        openssl("req", "-x509", "-new", "-key", key, "-out", self.path(name + ".crt"), "-days", "365",
                "-subj", "/O=Kovhasp Tests/CN=" + cn)
        return (self.path(name + ".crt"), key)

    def issue(self, name, cn, san, usage, by=None, days=365):
        """(certificate, key) for `name`, signed by `by` (the authority)."""
        by = by or self.ca
        key = self.key(name + ".key")
        csr = self.path(name + ".csr")
        openssl("req", "-new", "-key", key, "-out", csr, "-subj", "/O=Kovhasp Tests/CN=" + cn)
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            # Where a real authority publishes its revocations (never fetched).
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=%s\ncrlDistributionPoints=URI:http://crl.kovhasp.test/ca.crl\n" % (san, usage))
        crt = self.path(name + ".crt")
        openssl("x509", "-req", "-in", csr, "-CA", by[0], "-CAkey", by[1], "-CAcreateserial", "-out", crt,
                "-days", str(days), "-extfile", ext)
        return (crt, key)


def bcrypt(password, cost=10):
    """A hash as `htpasswd -nBC 10` writes it."""
    r = subprocess.run(["htpasswd", "-nbBC", str(cost), "", password], stdout=subprocess.PIPE, check=True)
    return r.stdout.decode().strip().lstrip(":")


def write(path, text):
    """Replaces the file whole, as editors and configuration managers do."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


# --- The programs ------------------------------------------------------------

def emulator():
    """The licence manager emulator; under Wine, serve() starts the Windows
    one beside kovhasp.exe instead."""
    if ARGS.wine:
        return None
    ready = os.path.join(ARGS.work, "emulator.ready")
    if os.path.exists(ready):
        os.unlink(ready)
    p = Process("emulator", [ARGS.emulator, "--ready", ready, ARGS.example], ARGS.work)
    atexit.register(p.stop)  # ended with the case, pass or fail
    wait_until(lambda: os.path.exists(ready), 30, "the emulator")
    return p


def shown(path):
    """A path as serve names it: under Wine, on drive Z:."""
    return ("Z:" + path) if ARGS.wine else path


def windows(path):
    """An absolute path as a file for kovhasp.exe names it: drive and backslashes."""
    return ("Z:" + path.replace("/", "\\")) if ARGS.wine else path


def serve(config, name="serve", wait=True):
    cmd = [ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % PORT, "--web.config.file", shown(config)]
    if ARGS.wine:
        cmd = [ARGS.isolate, "--loopback", "--wine", "--serve", ARGS.example] + cmd
    p = Process(name, cmd, ARGS.work)
    if wait:
        wait_listening(p, PORT, 120 if ARGS.wine else 30)
    return p


def stop(s):
    """Ends serve as its user would, and returns its exit status: SIGTERM,
    or under Wine Ctrl-C (Wine turns SIGINT into the console's Ctrl-C event)."""
    if not ARGS.wine:
        return s.stop()
    exe = descendant(s.p.pid, "kovhasp.exe")
    if not check(exe is not None, "no kovhasp.exe process under isolate"):
        return s.stop()
    os.kill(exe, signal.SIGINT)
    return s.wait(60)


def curl(*args, url=URL):
    """(curl's exit status, HTTP status, headers lower-cased, body)."""
    head = os.path.join(ARGS.work, "curl.head")
    body = os.path.join(ARGS.work, "curl.body")
    for f in (head, body):
        if os.path.exists(f):
            os.unlink(f)
    r = subprocess.run(["curl", "-sS", "--noproxy", "*", "-m", "20", "-D", head, "-o", body,
                        "-w", "%{http_code}"] + list(args) + [url],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    headers = {}
    if os.path.exists(head):
        for line in open(head, encoding="latin-1").read().splitlines()[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers.setdefault(k.strip().lower(), []).append(v.strip())
    text = open(body, encoding="utf-8", errors="replace").read() if os.path.exists(body) else ""
    return r.returncode, int(r.stdout or b"0"), headers, text


def served_certificate(ca):
    """The DER of the certificate a new connection is shown."""
    ctx = ssl.create_default_context(cafile=ca)
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        with ctx.wrap_socket(s, server_hostname="127.0.0.1") as t:
            return t.getpeercert(binary_form=True)


def der(pem_file):
    return ssl.PEM_cert_to_DER_cert(open(pem_file).read())


class Prometheus:
    """Debian's Prometheus scraping serve over HTTPS every second."""

    def __init__(self, job):
        config = {"global": {"scrape_interval": "1s", "scrape_timeout": "1s"},
                  "scrape_configs": [dict(job, job_name="kovhasp",
                                          static_configs=[{"targets": ["127.0.0.1:%d" % PORT]}])]}
        path = os.path.join(ARGS.work, "prometheus.yml")
        with open(path, "w") as f:
            json.dump(config, f)
        data = os.path.join(ARGS.work, "prometheus-data")
        shutil.rmtree(data, ignore_errors=True)
        self.proc = Process("prometheus", ["prometheus", "--config.file=" + path, "--storage.tsdb.path=" + data,
                                           "--web.listen-address=127.0.0.1:9090", "--log.level=warn"], ARGS.work)
        wait_listening(self.proc, 9090, 60)

    def value(self, expr):
        q = urllib.parse.urlencode({"query": expr})
        c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=5)
        c.request("GET", "/api/v1/query?" + q)
        answer = json.loads(c.getresponse().read())
        c.close()
        result = answer["data"]["result"]
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def scrapes_up(self, what):
        """Prometheus' own word (up) and the service's (kovhasp_up) are 1."""
        ok = wait_until(lambda: self.value('up{job="kovhasp"}') == 1 and self.value("kovhasp_up") == 1, 60,
                        "Prometheus scraping over HTTPS (%s)" % what)
        print("Prometheus over HTTPS, %s: %s" % (what, "up" if ok else "not up"))
        return ok

    def stop(self):
        self.proc.stop()


def log_lines(proc):
    return [l for l in proc.output().splitlines() if l.startswith("kovhasp serve: ")]


# --- The cases -----------------------------------------------------------------

def case_logins():
    """TLS with basic auth, the administrator's file unchanged: curl with and
    without the login, TLS 1.1 refused; Prometheus with basic_auth and
    tls_config; a renewed certificate, a changed password and a broken file
    while serve runs."""
    pki = Pki(ARGS.work)
    config = os.path.join(ARGS.work, "web.yml")
    shutil.copy(pki.server[0], os.path.join(ARGS.work, "server.crt"))
    shutil.copy(pki.server[1], os.path.join(ARGS.work, "server.key"))
    text = ("# TLS and logins, as an exporter takes them\n"
            "tls_server_config:\n"
            "  cert_file: server.crt\n"
            "  key_file: server.key\n"
            "http_server_config:\n"
            "  headers:\n"
            "    Strict-Transport-Security: max-age=31536000\n"
            "    Content-Security-Policy: sandbox\n"
            "basic_auth_users:\n"
            "  alice: %s\n")
    write(config, text % bcrypt(PASSWORD))
    emulator()
    s = serve(config)
    check("listening on https://127.0.0.1:%d/" % PORT in s.output(), "start line: %r" % s.output())
    ca = ["--cacert", pki.ca[0]]

    # (why, curl's options, HTTP status wanted; 0: no HTTP at all)
    rows = [
        ("no login", ca, 401),
        ("the login", ca + ["-u", "alice:" + PASSWORD], 200),
        ("a wrong password", ca + ["-u", "alice:not-" + PASSWORD], 401),
        ("an unknown user", ca + ["-u", "mallory:" + PASSWORD], 401),
        ("another scheme", ca + ["-H", "Authorization: Bearer kov-token"], 401),
        ("TLS 1.2 at most", ca + ["-u", "alice:" + PASSWORD, "--tls-max", "1.2"], 200),
        ("TLS 1.1 forced", ca + ["-u", "alice:" + PASSWORD, "--tlsv1.1", "--tls-max", "1.1"], 0),
        ("an authority curl does not know", ["-u", "alice:" + PASSWORD], 0),
    ]
    for why, options, want in rows:
        rc, status, headers, body = curl(*options)
        print("%s: curl %d, HTTP %d" % (why, rc, status))
        check(status == want and (want == 0) == (rc != 0), "%s: curl %d, HTTP %d, want %d" % (why, rc, status, want))
        if status == 401:
            check(headers.get("www-authenticate", [""])[0].startswith("Basic "),
                  "%s: WWW-Authenticate %r" % (why, headers.get("www-authenticate")))
        if status == 200:
            check(value_of(metrics(body), "kovhasp_up") == 1, "%s: kovhasp_up" % why)
            check(headers.get("strict-transport-security") == ["max-age=31536000"], "HSTS %r" % headers)
            # The file's policy beside the server's own, which it cannot loosen.
            csp = headers.get("content-security-policy", [])
            check(len(csp) == 2 and "sandbox" in csp and any("default-src 'none'" in c for c in csp),
                  "CSP %r" % csp)
            check(headers.get("x-content-type-options") == ["nosniff"], "nosniff %r" % headers)
    rc, status, _, body = curl(url="http://127.0.0.1:%d/metrics" % PORT)
    check(status == 400 and "https://" in body, "plain HTTP on the TLS port: %d %r" % (status, body))

    # The line of a refusal decided on the I/O thread is said by a guard
    # thread, a moment later.
    wait_until(lambda: len([l for l in log_lines(s) if "refused a login" in l]) >= 3, 10, "three refusals logged")
    refused = sorted(l for l in log_lines(s) if "refused a login" in l)
    print("\n".join(refused))
    check(refused == ["kovhasp serve: refused a login from 127.0.0.1: no Basic user:password in Authorization",
                      "kovhasp serve: refused a login from 127.0.0.1: unknown user",
                      'kovhasp serve: refused a login from 127.0.0.1: wrong password for user "alice"'],
          "login log %r" % refused)
    check(PASSWORD not in s.output(), "a password in the log")

    prom = Prometheus({"scheme": "https", "basic_auth": {"username": "alice", "password": PASSWORD},
                       "tls_config": {"ca_file": pki.ca[0]}})
    prom.scrapes_up("basic_auth, tls_config ca_file")

    # A renewed certificate (key first, then certificate, as certbot's
    # hooks do): taken by the next connection, without a restart.
    check(served_certificate(pki.ca[0]) == der(pki.server[0]), "the first certificate is not the one served")
    renewed = pki.issue("renewed", "localhost", "DNS:localhost,IP:127.0.0.1", "serverAuth")
    shutil.copy(renewed[1], os.path.join(ARGS.work, "server.key.new"))
    os.replace(os.path.join(ARGS.work, "server.key.new"), os.path.join(ARGS.work, "server.key"))
    shutil.copy(renewed[0], os.path.join(ARGS.work, "server.crt.new"))
    os.replace(os.path.join(ARGS.work, "server.crt.new"), os.path.join(ARGS.work, "server.crt"))
    check(wait_until(lambda: served_certificate(pki.ca[0]) == der(renewed[0]), 10, "the renewed certificate"),
          "the renewed certificate is not served")
    prom.scrapes_up("after the renewal")

    # A new password; then a broken file, which changes nothing.
    write(config, text % bcrypt("kov-word-2"))
    check(wait_until(lambda: curl("--cacert", pki.ca[0], "-u", "alice:kov-word-2")[1] == 200, 10,
                     "the new password"), "the new password is refused")
    check(curl("--cacert", pki.ca[0], "-u", "alice:" + PASSWORD)[1] == 401, "the old password still passes")
    write(config, "tls_server_config:\n  cert_file: server.crt\n  key_file: [server.key\n")
    wait_until(lambda: any("keeping the configuration read before" in l for l in log_lines(s)), 10,
               "the broken file's log line")
    for _ in range(3):
        check(curl("--cacert", pki.ca[0], "-u", "alice:kov-word-2")[1] == 200, "a broken file stopped the logins")
    kept = [l for l in log_lines(s) if "keeping the configuration read before" in l]
    check(len(kept) == 1 and (shown(config) + ":") in kept[0] and ": not YAML" in kept[0],
          "the broken file's log %r" % kept)
    prom.stop()
    check(stop(s) == 0, "serve did not end with 0")


def case_clientcerts():
    """TLS with client certificates (RequireAndVerifyClientCert): curl with
    each certificate, Prometheus with tls_config's cert_file and key_file,
    client_allowed_sans read again while serve runs."""
    pki = Pki(ARGS.work)
    config = os.path.join(ARGS.work, "web.yml")
    # Under Wine, as a Windows administrator writes them: C:\... (here Z:).
    text = ("tls_server_config:\n"
            "  cert_file: %s\n  key_file: %s\n"
            "  client_auth_type: RequireAndVerifyClientCert\n"
            "  client_ca_file: %s\n" % tuple(map(windows, (pki.server[0], pki.server[1], pki.ca[0]))))
    write(config, text)
    emulator()
    s = serve(config)
    ca = ["--cacert", pki.ca[0]]
    rows = [
        ("no client certificate", ca, 0),
        ("the authority's client", ca + ["--cert", pki.client[0], "--key", pki.client[1]], 200),
        ("its other client", ca + ["--cert", pki.other[0], "--key", pki.other[1]], 200),
        ("a stranger's certificate", ca + ["--cert", pki.rogue[0], "--key", pki.rogue[1]], 0),
        ("a server certificate as a client's", ca + ["--cert", pki.server[0], "--key", pki.server[1]], 0),
    ]

    def run(rows):
        for why, options, want in rows:
            rc, status, _, body = curl(*options)
            print("%s: curl %d, HTTP %d" % (why, rc, status))
            check(status == want, "%s: curl %d, HTTP %d, want %d" % (why, rc, status, want))
            if want == 200:
                check(value_of(metrics(body), "kovhasp_up") == 1, "%s: kovhasp_up" % why)
    run(rows)

    prom = Prometheus({"scheme": "https", "tls_config": {"ca_file": pki.ca[0], "cert_file": pki.client[0],
                                                         "key_file": pki.client[1]}})
    prom.scrapes_up("tls_config with a client certificate")
    prom.stop()

    write(config, text + "  client_allowed_sans:\n    - scraper.kovhasp.test\n")
    # serve looks at its files once a second.
    other = ca + ["--cert", pki.other[0], "--key", pki.other[1]]
    wait_until(lambda: curl(*other)[1] == 0, 10, "client_allowed_sans read again")
    run([(w, o, 0 if w == "its other client" else want) for w, o, want in rows])
    check(stop(s) == 0, "serve did not end with 0")


def case_startup():
    """Each fault in the file, or in a file it names, stops serve at start
    with status 1 and a message naming the file and line."""
    pki = Pki(ARGS.work)
    config = os.path.join(ARGS.work, "web.yml")
    garbage = os.path.join(ARGS.work, "garbage.pem")
    with open(garbage, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n")
    good = "tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % pki.server
    rows = [
        ("an unknown key", good + "  client_auth: none\n", ":4: unknown key 'client_auth' in tls_server_config"),
        ("a missing certificate", good.replace(pki.server[0], "/nonexistent/server.crt"),
         ":2: /nonexistent/server.crt: cannot read: " + ("Windows error 3" if ARGS.wine else "No such file or directory")),
        ("a bad certificate", good.replace(pki.server[0], garbage), ":2: no PEM certificate here"),
        ("a key of another certificate", good.replace(pki.server[1], pki.client[1]),
         ":3: the key does not belong to the certificate"),
        ("a plain password", good + "basic_auth_users:\n  alice: " + PASSWORD + "\n",
         ":5: the password of 'alice' is no bcrypt hash"),
        ("a cut hash", good + "basic_auth_users:\n  alice: " + bcrypt(PASSWORD)[:-1] + "\n",
         ":5: the password of 'alice' is no bcrypt hash"),
        ("an empty client authority", good + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: "
         + garbage.replace("garbage", "empty") + "\n", ":5: "),
        ("not YAML", good + "basic_auth_users: [\n", ":5: not YAML"),
    ]
    open(garbage.replace("garbage", "empty"), "w").close()
    for why, text, want in rows:
        write(config, text)
        p = serve(config, name="serve-start", wait=False)
        status = p.wait(60)
        err = p.output().strip()
        print("%s: status %r: %s" % (why, status, err))
        check(status == 1 and err.startswith("kovhasp: " + shown(config) + want),
              "%s: status %r, %r" % (why, status, err))
        check(PASSWORD not in err, "%s: a password in the message" % why)
    p = serve(os.path.join(ARGS.work, "no-such-web.yml"), name="serve-start", wait=False)
    missing = "Windows error 2" if ARGS.wine else "No such file"  # the system's word: no such file
    check(p.wait(60) == 1 and "no-such-web.yml: cannot read: " + missing in p.output(),
          "a missing file: %r" % p.output())


def case_testssl():
    """Debian's testssl.sh on the TLS with logins of case_logins finds
    nothing of severity HIGH or above."""
    pki = Pki(ARGS.work)
    config = os.path.join(ARGS.work, "web.yml")
    write(config, "tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                  "http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=31536000\n"
                  "basic_auth_users:\n  alice: %s\n" % (pki.server[0], pki.server[1], bcrypt(PASSWORD)))
    emulator()
    s = serve(config)
    out = os.path.join(ARGS.work, "testssl.json")
    if os.path.exists(out):
        os.unlink(out)
    start = time.monotonic()
    r = subprocess.run(["testssl", "--quiet", "--color", "0", "--warnings", "off", "--add-ca", pki.ca[0],
                        "--jsonfile", out, "https://127.0.0.1:%d/" % PORT],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=400)
    print("testssl.sh: status %d after %.0f s" % (r.returncode, time.monotonic() - start))
    findings = json.load(open(out)) if os.path.exists(out) else []
    check(len(findings) > 20, "testssl.sh wrote %d findings:\n%s" % (len(findings), r.stdout.decode()[-3000:]))
    high = [f for f in findings if f.get("severity") in ("HIGH", "CRITICAL")]
    for f in findings:
        if f.get("severity") not in ("OK", "INFO", "DEBUG"):
            print("  %s %s: %s" % (f["severity"], f["id"], f["finding"]))
    check(not high, "testssl.sh: %s" % "; ".join("%s %s: %s" % (f["severity"], f["id"], f["finding"]) for f in high))
    check(stop(s) == 0, "serve did not end with 0")


def main():
    harness.run_case(globals(), ("--tool", "--emulator", "--isolate", "--example", "--work"), isolated=False)


if __name__ == "__main__":
    main()
