#!/usr/bin/env python3
"""Compiles and runs the example programs of the pages in docs/ and compares
what they print with the text the page shows.  Usage:
    test_docs.py BUILD_DIR SOURCE_DIR [PAGE.md ...]

In a page, a fenced block whose info string starts with `kob` is a program,
built with the build tree's `kob build` and run; the `output` block that
follows it is what it must write to standard output (line ends compared
without their carriage returns), and `output status=N` the exit status it
must end with (0 otherwise).  Attributes of a `kob` block:
  file=NAME   not a program: saved as NAME for the page's later programs
              (include files)
  unit=NAME   saved as NAME and compiled and linked with the next program
  norun       built but not run (needs a window, a printer, ports ...)
Every program of a page is built in one scratch folder of that page."""
import glob
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")


def blocks(text):
    """(info word, {attributes}, body, line number) of each fenced block."""
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m and m.group(1):
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            attrs = {}
            for word in m.group(2).split():
                key, _, value = word.partition("=")
                attrs[key] = value
            out.append((m.group(1), attrs, "\n".join(body) + "\n", start))
        i += 1
    return out


def check_page(build, page):
    failures = []
    programs = 0
    kob = os.path.join(build, "tools/kob/kob")
    items = blocks(open(page, encoding="utf-8").read())
    with tempfile.TemporaryDirectory() as work:
        units = []
        for n, (lang, attrs, body, line) in enumerate(items):
            if lang != "kob":
                continue
            where = f"{os.path.basename(page)}:{line}"
            if "file" in attrs or "unit" in attrs:
                name = attrs.get("file") or attrs["unit"]
                with open(os.path.join(work, name), "w") as f:
                    f.write(body)
                if "unit" in attrs:
                    units.append(name)
                continue
            programs += 1
            src = f"prog{n}.kob"
            with open(os.path.join(work, src), "w") as f:
                f.write(body)
            built = subprocess.run([kob, "build", "-o", f"prog{n}", src] + units, cwd=work,
                                   capture_output=True, text=True, timeout=120,
                                   input="")
            units = []
            if built.returncode != 0:
                failures.append(f"{where}: kob build failed:\n{built.stdout}{built.stderr}")
                continue
            if "norun" in attrs:
                continue
            following = items[n + 1] if n + 1 < len(items) else None
            if following is None or following[0] != "output":
                failures.append(f"{where}: no output block after the program")
                continue
            want = following[2]
            status = int(following[1].get("status", "0"))
            ran = subprocess.run([f"./prog{n}"], cwd=work, capture_output=True, timeout=60,
                                 input=b"")
            got = ran.stdout.decode("latin-1").replace("\r\n", "\n")
            if got != want or ran.returncode != status:
                failures.append(f"{where}: status {ran.returncode} (want {status}), output\n"
                                f"{got!r}\nwant\n{want!r}")
    return programs, failures


def main():
    build, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    total, failures = 0, []
    for page in pages:
        count, fails = check_page(build, page if os.path.isabs(page) else os.path.join(root, page))
        total += count
        failures += fails
    for f in failures:
        print(f)
    print(f"{total} programs in {len(pages)} pages, {len(failures)} failures")
    return 1 if failures or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
