#!/usr/bin/env python3
"""koba's diagnostics lines through kob, read as editors read them.
Usage: test_diagnostics.py BUILD_DIR SOURCE_DIR

The program examples/mistakes/main.kob has three errors in two files (CR LF
line ends in main.kob, LF in the part.kob it includes); it is built with `kob build` from the folder above it: kob must
write exactly three lines, each at the right file, line and column, and
fail.  The same lines are then read by a real Vim's quickfix (its default
errorformat, :cgetfile and getqflist()) and by the pattern of VS Code's
built-in $gcc problem matcher.  koba run alone, without KOB_DIAGNOSTICS,
must write exactly its console report and nothing on standard error; with
the variable its console output must not change by one byte."""
import os
import re
import subprocess
import sys
import tempfile

# VS Code's $gcc problem matcher, the "gcc" pattern of its task system, and
# the gcc example of its documentation on problem matchers: file 1, line 2,
# column 3, severity 4, message 5.
VSCODE_GCC = [
    re.compile(r"^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$"),
    re.compile(r"^(.*):(\d+):(\d+):\s+(warning|error):\s+(.*)$"),
]

# (file, line, column, kind, number, text)
EXPECTED = [
    ("prog/part.kob", 4, 2, "error", 10, "UNDECLARED NAME"),     # after a tab
    ("prog/main.kob", 8, 8, "error", 26, "ILLEGAL FACTOR"),      # at the ';'
    ("prog/main.kob", 10, 1, "error", 10, "UNDECLARED NAME"),
]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def expected_line(e):
    return f"{e[0]}:{e[1]}:{e[2]}: {e[3]}: {e[5]} [{e[3]} {e[4]}]"


def main():
    build = os.path.abspath(sys.argv[1])
    example = os.path.join(os.path.abspath(sys.argv[2]), "examples", "mistakes")
    kob = os.path.join(build, "tools/kob/kob")
    koba = os.path.join(build, "compiler/koba")
    env = {k: v for k, v in os.environ.items() if k != "KOB_DIAGNOSTICS"}
    with tempfile.TemporaryDirectory() as top:
        prog = os.path.join(top, "prog")
        os.mkdir(prog)
        for name in ("main.kob", "part.kob"):
            with open(os.path.join(example, name), "rb") as src:
                text = src.read()
            with open(os.path.join(prog, name), "wb") as f:
                f.write(text)
        with open(os.path.join(build, "compiler/codes.kob"), "rb") as src:
            codes = src.read()
        with open(os.path.join(prog, "codes.kob"), "wb") as f:
            f.write(codes)

        # kob build: three lines on standard error, nothing else of koba's.
        r = subprocess.run([kob, "build", "prog/main.kob"], cwd=top, capture_output=True,
                           text=True, timeout=120, env=env, input="")
        check(r.returncode != 0, f"kob build succeeded: {r.returncode}")
        lines = [l for l in r.stderr.split("\n") if l and not l.startswith("kob: ")]
        check(lines == [expected_line(e) for e in EXPECTED],
              f"kob build lines:\n{r.stderr}\nwanted:\n" +
              "\n".join(expected_line(e) for e in EXPECTED))
        check("3 errors" in r.stderr, f"no error count in kob's message: {r.stderr}")
        check("ERROR NO." not in r.stdout, f"koba's report shown without -v: {r.stdout}")
        diag_file = os.path.join(top, "errors.txt")
        with open(diag_file, "w") as f:
            f.write(r.stderr)

        # -v: the same lines and koba's own report, three prompts answered.
        v = subprocess.run([kob, "build", "-v", "prog/main.kob"], cwd=top, capture_output=True,
                           text=True, timeout=120, env=env, input="")
        check(v.returncode != 0, "kob build -v succeeded")
        check([l for l in v.stderr.split("\n") if l and not l.startswith("kob: ")] == lines,
              f"kob build -v lines differ:\n{v.stderr}")
        check(v.stdout.count("ATTEMPT TO CONTINUE (Y/N)? ") == 3 and
              v.stdout.count("***** ERROR NO. 10 *****") == 2 and
              v.stdout.count("***** ERROR NO. 26 *****") == 1,
              f"kob build -v does not show koba's three reports:\n{v.stdout}")

        # kob run: the same, and nothing is run.
        rr = subprocess.run([kob, "run", "prog/main.kob"], cwd=top, capture_output=True,
                            text=True, timeout=120, env=env, input="")
        check(rr.returncode != 0 and
              [l for l in rr.stderr.split("\n") if l and not l.startswith("kob: ")] == lines,
              f"kob run: {rr.returncode}\n{rr.stderr}")

        # Vim's quickfix with its default errorformat.
        qf = os.path.join(top, "qf.txt")
        subprocess.run(["vim", "-es", "-N", "-u", "NONE", "-i", "NONE", "-n",
                        "-c", "cd " + top, "-c", "cgetfile " + diag_file,
                        "-c", "call writefile(map(filter(getqflist(), 'v:val.valid'), "
                              "{i, e -> bufname(e.bufnr) . '|' . e.lnum . '|' . e.col . '|' . "
                              "e.text}), '" + qf + "')",
                        "-c", "qa!"], timeout=60, input=b"",
                       capture_output=True)
        got = open(qf).read().splitlines() if os.path.exists(qf) else []
        want = [f"{e[0]}|{e[1]}|{e[2]}| {e[3]}: {e[5]} [{e[3]} {e[4]}]" for e in EXPECTED]
        check(got == want, f"Vim quickfix:\n{got}\nwanted:\n{want}")

        # VS Code's $gcc pattern.
        for line, e, pattern in [(l, e, p) for l, e in zip(lines, EXPECTED) for p in VSCODE_GCC]:
            m = pattern.match(line)
            if check(m is not None, f"$gcc does not match {line!r}"):
                check((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)) ==
                      (e[0], e[1], e[2], e[3]) and m.group(5) == f"{e[5]} [{e[3]} {e[4]}]",
                      f"$gcc reads {m.groups()} from {line!r}")

        # koba alone: its console report exactly, nothing on standard error;
        # with the variable the console output is the same byte for byte.
        alone = subprocess.run([koba, "main.kob"], cwd=prog, capture_output=True, timeout=60,
                               env=env, input=b"")
        check(alone.returncode == 1, f"koba alone: status {alone.returncode}")
        check(alone.stderr == b"", f"koba alone wrote on standard error: {alone.stderr!r}")
        reports = re.findall(rb"\x07\n\r\n\*\*\*\*\* ERROR NO\. (\d+) \*\*\*\*\*\r\n([^\r]*)\r\n"
                             rb"ATTEMPT TO CONTINUE \(Y/N\)\? ", alone.stdout)
        check(reports == [(b"10", b"UNDECLARED NAME"), (b"26", b"ILLEGAL FACTOR"),
                          (b"10", b"UNDECLARED NAME")], f"koba alone reports: {reports}")
        check(alone.stdout.startswith(b"\r\nKOBA 64-bit Optimizing Compiler, Version 3.5.2\r\n"),
              "koba alone: no banner")
        with_var = subprocess.run([koba, "main.kob"], cwd=prog, capture_output=True, timeout=60,
                                  env=dict(env, KOB_DIAGNOSTICS="gcc"),
                                  input=b"")
        check(with_var.stdout == alone.stdout, "KOB_DIAGNOSTICS changed koba's console output")
        check(with_var.returncode == alone.returncode, "KOB_DIAGNOSTICS changed the status")
        check(with_var.stderr.decode().split("\n")[:-1] ==
              [expected_line(e).replace("prog/", "") for e in EXPECTED],
              f"koba's own lines: {with_var.stderr!r}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
