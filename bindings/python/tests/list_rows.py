"""Prints the features of one scan, a row a line, as bindings/tests/proof.py
reads them."""

import sys

import kovhasp


def word(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, tuple):
        return ",".join(v)
    if hasattr(v, "strftime"):
        return v.strftime("%Y-%m-%dT%H:%M")
    return str(v)


out = []
try:
    with kovhasp.scan(timeout=5) as found:
        for f in found.features():
            lic = f.licence
            out.append("\t".join(word(v) for v in (f.key, f.vendor, f.product, f.feature, f.local, f.address,
                                                    f.access, f.unusable, lic.kind, lic.count, lic.start, lic.end,
                                                    lic.text)))
except kovhasp.ScanError as e:
    out.append("outcome\t" + e.outcome)
sys.stdout.buffer.write("".join(line + "\n" for line in out).encode("utf-8"))
