#!/usr/bin/env python3
"""The inventory page of kovhasp serve on a machine with 40,000 licences:
its size, its summary, the order of its rows, every filter against the
rows computed from /api/features, its 400 answers, and Chromium's view of
the first screen.

    page_test.py CASE --tool PATH --isolate PATH [--wine] --work DIR
                 [--emulator PATH] [--screenshot FILE]

CASE is "page" (natively) or "page_wine" (kovhasp.exe serve under Wine,
the emulator beside it).  Run it through tests/isolate.
"""
import collections
import datetime
import html.parser
import json
import os
import shutil
import signal
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Process, check, descendant, finish, get, wait_listening, wait_until

ARGS = None
PORT = 9947
BASE = "http://127.0.0.1:%d" % PORT
NOW = "2026-06-01T12:00"
WARNING, CRITICAL, MIN_EXECUTIONS = 30, 7, 10
FEATURES = 40000
MAX_DEFAULT_BYTES = 1 << 20
STATES = ["ended", "critical", "warning", "unusable", "executions", "ok"]

# Names of our own: vendors, products (one with bytes a query must encode,
# one beyond ASCII), and keys.
VENDORS = ["61020", "73315", "80412", "95507"]
PRODUCTS = ["Orchard Planner", "Tidewater Survey", "Plan & Build+", "Grüner Atlas", "Quarry Ledger",
            "Lantern Reports", "Millrace Sync", "Heron Dispatch", "Cobalt Drafting", "Saltmarsh Viewer",
            ""]


# --- The page ----------------------------------------------------------------

def make_page(path, features):
    """A feature table page of `features` records: about 1,000 keys, a
    third of them remote; 2 in 100 records need attention, spread over
    every state; the rest perpetual, far off, or with many executions."""
    now = datetime.datetime.strptime(NOW, "%Y-%m-%dT%H:%M")

    def when(days):
        d = now + datetime.timedelta(days=days)
        return "%s %s %d, %d %d:%02d" % (d.strftime("%a"), d.strftime("%b"), d.day, d.year,
                                         d.hour, d.minute)

    def period(days_left):
        return "Time Period (400 days) Start: %s End: %s" % (when(days_left - 400), when(days_left))

    objects = []
    key = 0
    left = 0
    for i in range(features):
        if left == 0:
            key += 1
            left = 10 + key * 7 % 61
            haspid = str(2024000000 + key * 7919)
            vendor = VENDORS[key * 5 % 4]
            local = key % 3 != 1
            ip = "127.0.0.1" if local else "10.20.%d.%d" % (key % 250, 1 + key % 200)
        left -= 1
        product = PRODUCTS[(key + i // 7) % len(PRODUCTS)]
        r = (i * 7919 + 13) % 1000
        unusable = "0"
        if r < 4:
            lic = period(-1 - r * 40)                      # ended
        elif r < 8:
            lic = period(r - 4)                            # critical: 0 to 3 days left
        elif r < 14:
            lic = period(CRITICAL + (r - 8) * 4)           # warning: 7 to 27 days
        elif r < 17:
            lic, unusable = "Perpetual", "1"               # unusable
        elif r < 20:
            lic = "Execution counter;%d" % ((r - 17) * 4)  # executions: 0, 4, 8 left
        elif r < 400:
            lic = "Perpetual"
        elif r < 700:
            lic = period(WARNING + r - 400)                # far off
        else:
            lic = "Execution counter;%d" % (MIN_EXECUTIONS + r)
        objects.append({"ndx": str(i + 1), "fid": str(i % 1000), "haspid": haspid, "ven": vendor,
                        "prname": product, "isloc": "1" if local else "0", "ip": ip,
                        "unusable": unusable, "acc": "Loc Net", "lic": lic})
    body = ("[\n" + ",\n".join(json.dumps(o, ensure_ascii=False) for o in objects) + "\n]\n").encode()
    head = ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)).encode()
    with open(path, "wb") as f:
        f.write(head + body)


def state_of(f):
    """A row's state from its /api/features object, most pressing first."""
    days = f["days_left"]
    if days is not None and days < 0:
        return "ended"
    if days is not None and days < CRITICAL:
        return "critical"
    if days is not None and days < WARNING:
        return "warning"
    if f["unusable"]:
        return "unusable"
    lic = f["licence"]
    if lic["kind"] == "executions" and lic["count"] is not None and lic["count"] < MIN_EXECUTIONS:
        return "executions"
    return "ok"


def row_of(f):
    """What the page shows of a feature to tell it from the others."""
    return (state_of(f), f["key"], f["vendor"], f["product"] or "(no name)", str(f["feature"]))


class Tables(html.parser.HTMLParser):
    """The cells of every table by id, the links, and whether a script or a
    meta refresh is there."""

    def __init__(self):
        super().__init__()
        self.tables = collections.defaultdict(list)
        self.links = {}  # link text -> href, in the summary and the key table
        self.table = None
        self.row = None
        self.cell = None
        self.href = None
        self.scripts = 0
        self.refresh = None
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "script":
            self.scripts += 1
        elif tag == "meta" and a.get("http-equiv") == "refresh":
            self.refresh = a.get("content")
        elif tag == "table":
            self.table = a.get("id")
        elif tag == "tr" and self.table:
            self.row = []
        elif tag == "td" and self.row is not None:
            self.cell = ""
        elif tag == "a":
            self.href = a.get("href")
            self.link = ""

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            if self.row:
                self.tables[self.table].append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "a" and self.href is not None:
            self.links.setdefault(self.link, self.href)
            self.href = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.href is not None:
            self.link += data


def parse(body):
    t = Tables()
    t.feed(body.decode("utf-8"))
    t.close()
    return t


def page_rows(t):
    return [tuple(r[:5]) for r in t.tables["features"]]


# The order of the page: those ending (critical and warning together) by
# days left, then no executions, unusable, ended, and fine.
GROUPS = {"critical": 0, "warning": 0, "executions": 1, "unusable": 2, "ended": 3, "ok": 4}


def ordered(features):
    """The rows in the page's order: the next problem first (soonest end;
    the ended ones most recently ended first), each group by days left and
    then in the order of /api/features."""
    def urgency(f):
        state, days = state_of(f), f["days_left"]
        return (GROUPS[state], days is None, -(days or 0) if state == "ended" else (days or 0))
    return [row_of(f) for f in sorted(features, key=urgency)]  # sorted() is stable


def key_lines(features):
    """The key table computed from the features: key, vendor, features,
    problems, products."""
    keys = collections.OrderedDict()
    for f in features:
        k = keys.setdefault(f["key"], [f["key"], f["vendor"], 0, 0, []])
        k[2] += 1
        k[3] += state_of(f) != "ok"
        name = f["product"] or "(no name)"
        if name not in k[4]:
            k[4].append(name)
    return [(k, v, "{:,}".format(n), "{:,}".format(p), ", ".join(prods))
            for k, v, n, p, prods in keys.values()]


def page_keys(t):
    return [(r[0], r[1], r[3], r[4], r[5]) for r in t.tables["keys"]]


def query(**params):
    return "/?" + urllib.parse.urlencode(params) if params else "/"


# --- kovhasp serve -----------------------------------------------------------

def serve(page):
    cmd = [ARGS.tool, "serve", "--listen", "127.0.0.1:%d" % PORT, "--now", NOW,
           "--warning", str(WARNING), "--critical", str(CRITICAL), "--min-executions", str(MIN_EXECUTIONS)]
    if ARGS.wine:
        cmd = [ARGS.isolate, "--loopback", "--wine", "--serve", page] + cmd
        s = Process("serve", cmd, ARGS.work)
    else:
        ready = os.path.join(ARGS.work, "emulator.ready")
        lm = Process("emulator", [ARGS.emulator, "--ready", ready, page], ARGS.work)
        wait_until(lambda: os.path.exists(ready) or not lm.running(), 30, "the emulator")
        s = Process("serve", cmd, ARGS.work)
        s.lm = lm
    wait_listening(s, PORT, 120 if ARGS.wine else 30)
    return s


def stop(s):
    if ARGS.wine:
        # Wine makes SIGINT the console's Ctrl-C event, which ends serve.
        exe = descendant(s.p.pid, "kovhasp.exe")
        if check(exe is not None, "no kovhasp.exe process under isolate"):
            os.kill(exe, signal.SIGINT)
        check(s.wait(60) == 0, "status after Ctrl-C under Wine: %s" % s.output()[-2000:])
        return
    check(s.stop() == 0, "serve's exit status: %s" % s.output()[-2000:])
    if getattr(s, "lm", None):
        s.lm.stop()


# --- Over HTTP ---------------------------------------------------------------

def check_http(features):
    """Size, summary, order and every filter, over plain HTTP."""
    status, headers, body, seconds = get(BASE + "/")
    print("/: %d bytes in %.2f s" % (len(body), seconds))
    check(status == 200 and len(body) <= MAX_DEFAULT_BYTES,
          "/ on %d features: status %d, %d bytes (at most %d)" % (FEATURES, status, len(body),
                                                                  MAX_DEFAULT_BYTES))
    csp = headers.get("content-security-policy", "")
    strict = lambda csp: csp.startswith("default-src 'none'; style-src 'unsafe-inline'") and "script" not in csp
    check(strict(csp), "Content-Security-Policy %r" % csp)
    t = parse(body)
    check(t.scripts == 0 and t.refresh is None, "scripts %d, refresh %r" % (t.scripts, t.refresh))

    # The summary: every state's count, linking to its rows.
    counts = collections.Counter(state_of(f) for f in features)
    check(all(counts[s] for s in STATES), "the page lacks a state: %r" % counts)
    judged = collections.Counter((f["state"], state_of(f)) for f in features if f["state"] != state_of(f))
    check(not judged, "/api/features judges otherwise (its state, this test's): %r" % judged)
    summary = {href: text for text, href in t.links.items() if href.startswith("/?state=")}
    for s in STATES:
        text = summary.get("/?state=" + s, "")
        check(text.startswith("{:,} ".format(counts[s])),
              "summary for %s: %r, want %d" % (s, text, counts[s]))

    # Problems first, and only they, on a page this large; every key.
    problems = [r for r in ordered(features) if r[0] != "ok"]
    check(page_rows(t) == problems[:1000],
          "default view: %d rows, want the first %d of %d problems" % (
              len(page_rows(t)), min(1000, len(problems)), len(problems)))
    check(page_keys(t) == key_lines(features), "default view: the key table differs")
    for k, _, _, _, _ in key_lines(features)[:3]:
        check(t.links.get(k) == "/?key=" + k, "key %s links to %r" % (k, t.links.get(k)))

    # Each filter against the rows computed from /api/features, alone and
    # combined; texts byte for byte (the '+' and '&' of a product, a name
    # beyond ASCII, the empty product).
    keys = list(collections.OrderedDict.fromkeys(f["key"] for f in features))
    remote = next(f["key"] for f in features if not f["local"])
    filters = ([{"state": s} for s in STATES] + [{"vendor": v} for v in VENDORS] +
               [{"product": p} for p in PRODUCTS] +
               [{"key": keys[0]}, {"key": remote}, {"key": keys[-1]},
                {"vendor": VENDORS[1], "state": "warning"},
                {"key": keys[5], "product": PRODUCTS[3]},
                {"product": "Plan & Build", "vendor": VENDORS[0]},  # no such product: nothing
                {"key": keys[0] + " "}])                            # nor key
    names = {"key": "key", "product": "product", "vendor": "vendor"}
    for params in filters:
        want = [f for f in features
                if all(f[names[n]] == v for n, v in params.items() if n != "state")]
        status, _, body, seconds = get(BASE + query(**params))
        t = parse(body)
        rows = [r for r in ordered(want) if params.get("state") in (None, r[0])]
        check(status == 200 and page_rows(t) == rows,
              "%r: status %d, %d rows, want %d" % (params, status, len(page_rows(t)), len(rows)))
        kept = [f for f in want if params.get("state") in (None, state_of(f))]
        check(page_keys(t) == key_lines(kept), "%r: the key table differs" % params)
    # The same view however the address spells it.
    spelled = "/?product=Plan+%26+Build%2B&vendor=%36%31020"
    want = page_rows(parse(get(BASE + query(product="Plan & Build+", vendor="61020"))[2]))
    check(want and page_rows(parse(get(BASE + spelled)[2])) == want, "%s differs" % spelled)

    # What the address may not say: 400, with what it may.
    for target in ("/?colour=red", "/?state=expired", "/?state=Ended", "/?state=", "/?refresh=9",
                   "/?refresh=3601", "/?refresh=10s", "/?refresh=", "/?key=%zz", "/?key=%4",
                   "/?key=a&key=b", "/?state=ok&state=ok", "/?refresh=10&refresh=20", "/?%6bey=1&key=2"):
        status, headers, body, _ = get(BASE + target)
        check(status == 400 and b"state=" in body and b"refresh=" in body and b"<script" not in body and
              strict(headers.get("content-security-policy", "")),
              "%s: status %d %r %r" % (target, status, headers, body[:200]))
    for target, want in (("/?refresh=10", "10"), ("/?refresh=3600&state=ended", "3600"),
                         ("/?refresh=0060", "60"), ("/?&refresh=10&", "10")):
        status, _, body, _ = get(BASE + target)
        t = parse(body)
        check(status == 200 and t.refresh == want, "%s: status %d, refresh %r" % (target, status, t.refresh))
        if target == "/?refresh=3600&state=ended":
            own = [h for h in t.links.values() if h.startswith("/") and not h.startswith(("/metrics", "/api/"))]
            check(own and all("refresh=3600" in h for h in own), "a link drops the refresh: %r" % own)


# --- In Chromium -------------------------------------------------------------

# The rows of the features table as the browser lays them out.
ROWS_JS = """return Array.from(document.querySelectorAll('table#features tbody tr'), function (tr) {
  return Array.from(tr.cells).slice(0, 5).map(function (td) { return td.innerText; }); });"""


def check_browser(features):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1360,900",
                 "--user-data-dir=" + os.path.join(ARGS.work, "chromium-profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                                              log_path=os.path.join(ARGS.work, "chromedriver.log")),
                              options=options)
    try:
        start = time.monotonic()
        driver.get(BASE + "/")
        print("Chromium drew / in %.2f s" % (time.monotonic() - start))
        check(driver.find_elements(By.TAG_NAME, "script") == [], "the page holds a script")
        # The first screen: the summary, then the first problem rows.
        height = driver.execute_script("return window.innerHeight")
        summary = driver.find_element(By.ID, "summary").rect
        rows = driver.find_elements(By.CSS_SELECTOR, "table#features tbody tr")
        first = [r.rect for r in rows[:5]]
        check(summary["y"] + summary["height"] <= height and
              all(r["y"] + r["height"] <= height for r in first) and len(first) == 5,
              "first screen of %d px: summary %r, first rows %r" % (height, summary, first))
        # The next problem at the top: the soonest to end, in the tab the
        # machine's name.
        soonest = [r for r in ordered(features) if r[0] == "critical"][0]
        first_row = [td.text for td in rows[0].find_elements(By.TAG_NAME, "td")][:5]
        check(first_row == list(soonest), "first row %r, not the soonest to end %r" % (first_row, soonest))
        check(driver.title.startswith(socket.gethostname() + ": "), "title %r" % driver.title)
        colours = {s: driver.execute_script(
            "var r = document.querySelector('table#features tr.%s, #summary a.%s');"
            "return r && getComputedStyle(r).backgroundColor" % (s, s)) for s in STATES[:5]}
        check(len(set(colours.values())) == 5 and "rgba(0, 0, 0, 0)" not in colours.values(),
              "every problem state its own colour: %r" % colours)
        entries = driver.execute_script(
            "return performance.getEntriesByType('resource').map(function (e) { return e.name })")
        check(entries == [], "resources loaded: %r" % entries)
        if ARGS.screenshot:
            os.makedirs(os.path.dirname(ARGS.screenshot), exist_ok=True)
            driver.save_screenshot(ARGS.screenshot)
            print("screenshot: " + ARGS.screenshot)

        # Filters as a person follows them: a count, a key, a product
        # beyond ASCII with a state.
        driver.find_element(By.CSS_SELECTOR, "#summary a.critical").click()
        want = [list(r) for r in ordered(features) if r[0] == "critical"]
        check(driver.execute_script(ROWS_JS) == want, "the critical count's link")
        key = features[len(features) // 2]["key"]
        driver.get(BASE + "/")
        driver.find_element(By.LINK_TEXT, key).click()
        want = [list(r) for r in ordered([f for f in features if f["key"] == key])]
        check(driver.execute_script(ROWS_JS) == want, "key %s's link" % key)
        driver.get(BASE + query(product="Grüner Atlas", state="warning", refresh="60"))
        want = [list(r) for r in ordered([f for f in features if f["product"] == "Grüner Atlas"])
                if r[0] == "warning"]
        check(want and driver.execute_script(ROWS_JS) == want, "Grüner Atlas, warning")
        check(driver.find_elements(By.CSS_SELECTOR, "meta[http-equiv=refresh][content='60']") != [],
              "no meta refresh for ?refresh=60")
        print("Chromium: %.1f s in all" % (time.monotonic() - start))
    finally:
        driver.quit()


def case_page():
    page = os.path.join(ARGS.work, "features-%d.http" % FEATURES)
    make_page(page, FEATURES)
    s = serve(page)
    status, _, body, _ = get(BASE + "/api/features")
    features = json.loads(body)
    check(status == 200 and len(features) == FEATURES, "/api/features: %d, %d" % (status, len(features)))
    check_http(features)
    check_browser(features)
    stop(s)


case_page_wine = case_page


def main():
    harness.run_case(globals(), ("--tool", "--emulator", "--isolate", "--work", "--screenshot"))


if __name__ == "__main__":
    main()
