#!/usr/bin/env python3
"""A simulated fleet: many kovhasp serve, one emulator, one Prometheus
(scripts/fleet runs it inside tests/isolate)."""
import argparse
import json
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Process, Prometheus, check, wait_listening, wait_until

FIRST_PORT = 10000


def main():
    ap = argparse.ArgumentParser()
    for name in ("--tool", "--emulator", "--page", "--work"):
        ap.add_argument(name, required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--instances", type=int, default=50)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)

    lm = Process("emulator", [a.emulator, a.page], a.work)
    wait_listening(lm, 1947)
    ports = range(FIRST_PORT, FIRST_PORT + a.instances)
    fleet = [Process("serve-%d" % p, [a.tool, "serve", "--listen", "127.0.0.1:%d" % p], a.work)
             for p in ports]
    for p, s in zip(ports, fleet):
        wait_listening(s, p)
    targets = ["127.0.0.1:%d" % p for p in ports]
    prom = Prometheus(a.work, {"fleet": targets})
    wait_until(lambda: len(prom.query('up{job="fleet"} == 1')) == a.instances, 60, "every target up")
    start = time.time()
    print("== %d instances scraped every second for %d s" % (a.instances, a.seconds), flush=True)
    time.sleep(a.seconds)
    end = time.time()

    def samples(expr):
        data = prom.api("query_range", query=expr, start=start, end=end, step=1)
        return {r["metric"]["instance"]: [float(v) for _, v in r["values"]] for r in data["result"]}

    durations = samples('scrape_duration_seconds{job="fleet"}')
    ups = samples('up{job="fleet"}')
    kovhasp_ups = samples('kovhasp_up{job="fleet"}')
    every = sorted(d for values in durations.values() for d in values)
    report = {
        "instances": a.instances,
        "seconds": a.seconds,
        "scrapes": len(every),
        "scrape_median_ms": round(statistics.median(every) * 1000, 3),
        "scrape_worst_ms": round(every[-1] * 1000, 3),
        "targets_always_up": sum(1 for v in ups.values() if v and min(v) == 1),
        "targets_always_kovhasp_up": sum(1 for v in kovhasp_ups.values() if v and min(v) == 1),
    }
    prom.stop()
    for s in fleet:
        check(s.stop() == 0, "%s did not end cleanly" % s.name)
    lm.stop()
    print(json.dumps(report, indent=2))
    with open(os.path.join(a.work, "summary.json"), "w") as f:
        json.dump(report, f, indent=2)
    ok = report["targets_always_up"] == a.instances == report["targets_always_kovhasp_up"]
    check(ok, "not every target stayed up")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
