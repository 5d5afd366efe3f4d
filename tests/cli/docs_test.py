#!/usr/bin/env python3
"""README and docs/cli.md say what the tool's own tables say.

    docs_test.py TOOL README CLI_MD

The synopses of README name every option each command takes (as its --help
lists them) and none it does not; README's and docs/cli.md's exit statuses
are those of --help, each with the reasons' words --help gives it.  Exits 0
when they agree, 1 with what differs.
"""
import re
import subprocess
import sys

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def run(tool, *args):
    return subprocess.run([tool] + list(args), stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()


def commands(tool):
    """The commands the general help lists."""
    text = run(tool, "--help")
    block = text[text.index("Commands:"):]
    return re.findall(r"^  ([a-z]+) ", block, re.M)


def options_of(tool, command):
    """The long options of one command's help, --help and --version aside."""
    text = run(tool, command, "--help")
    block = text[text.index("Options"):]
    names = set(re.findall(r"^(?:  -., |      )(--[a-z][a-z.-]*)", block, re.M))
    return names - {"--help", "--version"}


def synopses(readme):
    """Each fenced block's synopsis lines: {command: set of options} per
    block, a line "every command:" adding to all of them that take its
    options ("all but NAME:": to all but NAME), and a command's
    continuation lines (indented) to it."""
    blocks, fenced, inside = [], [], None
    for line in readme.splitlines():
        if line.startswith("```"):
            if inside is None:
                inside = []
            else:
                fenced.append(inside)
                inside = None
        elif inside is not None:
            inside.append(line)
    for block in fenced:
        found, common, excluded, last = {}, set(), set(), None
        for line in block:
            m = re.match(r"kovhasp ([a-z]+)\s", line)
            if m and not line.startswith("kovhasp --"):
                last = m.group(1)
                found.setdefault(last, set())
                rest = line[m.end():]
            elif re.match(r"(every command|all but [a-z, ]+):", line):
                last = None
                common |= set(re.findall(r"--[a-z][a-z.-]*", line))
                but = re.match(r"all but ([a-z, ]+):", line)
                if but:
                    excluded |= set(re.findall(r"[a-z]+", but.group(1)))
                continue
            elif line.startswith(" ") and last:
                rest = line
            else:
                last = None
                continue
            found[last] |= set(re.findall(r"--[a-z][a-z.-]*", rest))
            if "serve's options" in rest:
                found[last].add("serve's options")
        if found:
            blocks.append((found, common, excluded))
    return blocks


def status_rows(markdown, header):
    """The rows of the table whose header line starts with `header`:
    {status number: the row's text}."""
    lines = markdown.splitlines()
    at = next(i for i, l in enumerate(lines) if l.startswith(header))
    rows = {}
    for line in lines[at + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        rows[int(cells[0])] = " | ".join(cells[1:])
    return rows


def main():
    tool, readme_path, cli_path = sys.argv[1:4]
    readme = open(readme_path, encoding="utf-8").read()
    cli = open(cli_path, encoding="utf-8").read()

    # Synopses: every block that lists a command lists all it takes.
    blocks = synopses(readme)
    check(blocks, "README has no synopsis")
    everything = {c: options_of(tool, c) for c in commands(tool)}
    check(set(blocks[0][0]) == set(everything),
          "README's synopsis lists the commands %s, the tool has %s" % (sorted(blocks[0][0]), sorted(everything)))
    for found, common, excluded in blocks:
        for command, named in found.items():
            if command not in everything:
                check(False, "README names a command 'kovhasp %s' the tool lacks" % command)
                continue
            if "serve's options" in named:
                named = (named - {"serve's options"}) | everything["serve"]
            takes = everything[command]
            if command not in excluded:
                named = named | (common & takes)
            check(named == takes, "README's synopsis of %s: lacks %s, names %s that it does not take" % (
                command, sorted(takes - named), sorted(named - takes)))

    # Exit statuses: those of --help, each with its reasons' words.
    help_text = run(tool, "features", "--help")
    said = re.search(r"Exit status: (.*?)\.\s+Standard error", help_text, re.S).group(1)
    statuses = {}
    for part in re.split(r";\s+", " ".join(said.split())):
        n, words = part.split(" ", 1)
        statuses[int(n)] = re.findall(r"\(([a-z_, ]+)\)", words)
    readme_rows = status_rows(readme, "| status | keys, products, features | check |")
    cli_rows = status_rows(cli, "| status | when |") if "\n| status | when |" in cli else None
    for where, rows in (("README", readme_rows), ("docs/cli.md", cli_rows)):
        if not check(rows is not None, "%s has no exit status table" % where):
            continue
        check(sorted(rows) == sorted(statuses), "%s gives the statuses %s, --help %s" % (where, sorted(rows), sorted(statuses)))
        for n, groups in statuses.items():
            for group in groups:
                for word in [w.strip() for w in group.split(",")]:
                    check("`%s`" % word in rows.get(n, ""), "%s: status %d does not name `%s`" % (where, n, word))

    # check's statuses: OK, WARNING, CRITICAL, UNKNOWN for 0 to 3.
    check_help = run(tool, "check", "--help")
    levels = re.findall(r"(\d) (OK|WARNING|CRITICAL|UNKNOWN)", check_help)
    check(levels == [("0", "OK"), ("1", "WARNING"), ("2", "CRITICAL"), ("3", "UNKNOWN")], "check's help: %r" % levels)
    for n, word in levels:
        check(readme_rows.get(int(n), "").split(" | ")[-1].startswith(word),
              "README: check's status %s is not %s" % (n, word))
    print("docs test: %s" % ("ok" if not FAILURES else "%d check(s) failed" % len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
