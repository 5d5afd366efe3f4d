#!/usr/bin/env python3
"""The manual page as man shows it says what --help says.

    man_test.py TOOL

Renders 'TOOL --man' with man(1) and checks that it is clean roff (groff
warns of nothing but lines it could not adjust), and that every command and
every option line of every command's --help, with its help text, reads the
same in the rendered page: roff eats backslashes, hyphens, quotes and lines
that start with a dot unless they are escaped.
"""
import re
import subprocess
import sys

tool = sys.argv[1]
failures = []


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, check=True, **kw)


page = run([tool, "--man"]).stdout
warnings = [w for w in run(["groff", "-man", "-ww", "-z", "-Tutf8"], input=page).stderr.decode().splitlines()
            if "cannot adjust line" not in w]
if warnings:
    failures.append("groff warns: " + "; ".join(warnings))

# Wide enough that no help line is folded; hyphenation off, plain ASCII quotes.
text = run(["man", "-l", "-"], input=page,
           env={"MANWIDTH": "250", "MAN_KEEP_FORMATTING": "", "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}).stdout.decode()
text = re.sub(r".\x08", "", text).replace("\u2010", "-").replace("\u2212", "-")
flat = " ".join(text.split())

commands = re.findall(r"^  (\w+) ", run([tool, "--help"]).stdout.decode(), re.M)
if "service" not in commands or "serve" not in commands:
    failures.append("--help lists " + ", ".join(commands))
for command in commands:
    section = flat.split("kovhasp " + command + " ", 1)[-1]
    if "kovhasp " + command not in flat:
        failures.append("no section for " + command)
    for line in run([tool, command, "--help"]).stdout.decode().splitlines():
        m = re.match(r" +(?:(-\w), )?(--\S+)(?: (\S+))?\s{2,}(.*)", line)
        if not m:
            continue
        letter, name, value, help_text = m.groups()
        wanted = " ".join(filter(None, [letter and letter + ",", name, value, help_text]))
        if wanted not in section:
            failures.append(f"{command}: '{wanted}' is not in the page")

for f in failures:
    print("FAILED: " + f, file=sys.stderr)
print("man test: " + ("ok" if not failures else f"{len(failures)} failures"))
sys.exit(1 if failures else 0)
