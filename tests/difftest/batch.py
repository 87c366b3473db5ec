#!/usr/bin/env python3
"""One batch of the differential test at scale (scripts/difftest.sh runs many).

batch.py BUILD MODE FIRST COUNT CASES RESULT

Generates the programs of seeds FIRST .. FIRST+COUNT-1 (MODE plain: gen.py,
stress: gen_stress.py), builds every C twin into one executable with a
single gcc run (each twin one function of it), and builds and runs
every KOB program on its own with `kob build` (koba, the in-process
assembler, the link), each with a set of switches chosen by its seed.  A
program counts as a mismatch when it does not build, does not end, or does
not print exactly what its twin prints.  RESULT gets one line of counts
("programs N mismatches M twin_failures T seconds S") and a line per
mismatch; it is written only when the batch is complete (so a batch cut
short runs again on resume).  Exit status 1 when anything did not match.  Each mismatch's files are kept in RESULT's
folder under fail-MODE-SEED/.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402
import gen_stress  # noqa: E402

# Switch sets a seed may get: short-circuit conditions, loop alignment,
# case-sensitive names, source and I2L comments in the assembly text,
# warnings (whose prompts read the end of input and go on).
SWITCHES = [[], [], ["/B"], ["/B"], ["/2"], ["/4", "/B"], ["/C"], ["/D", "/I"], ["/W"], ["/B", "/W", "/2"]]


def switches_of(mode, seed):
    return random.Random("%s-%d" % (mode, seed)).choice(SWITCHES)


HEADER = """#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
extern FILE *twin_out;
"""


def twin_function(c_text, seed):
    """The twin as one function, twin_SEED, of a file that holds every twin
    of the batch (one compiler run for all of them): its file-level cells
    become static cells of the function and its routines GCC's nested
    functions, so the twins cannot see one another and keep their C
    meaning; it prints into the file the batch's main program chooses."""
    head, body = c_text.split("int main(void) {\n", 1)
    out = []
    for line in head.split("\n"):
        if line.startswith("#include") or line.startswith("/*"):
            continue
        m = re.match(r"static ((?:const )?[a-z0-9_]+ \**)(\w+)\(", line)
        if m:
            line = line[len("static "):]
        out.append("  " + line)
    text = "static int twin_%d(void) {\n%s\n%s" % (seed, "\n".join(out), body)
    return text.replace("printf(", "fprintf(twin_out, ")


def twin_main(seeds):
    lines = ["FILE *twin_out;", "int main(void) {"]
    for s in seeds:
        lines.append('  twin_out = fopen("want%d.txt", "wb"); twin_%d(); fclose(twin_out);' % (s, s))
    lines.append("  return 0;\n}")
    return "\n".join(lines) + "\n"


def run(cmd, cwd, timeout, out=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=out if out is not None else subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, (p.stdout or b"").decode("latin-1") if out is None else ""
    except subprocess.TimeoutExpired:
        return None, "timed out after %d s" % timeout


def main():
    build, mode, first, count, cases, result = sys.argv[1:7]
    first, count, cases = int(first), int(count), int(cases)
    build = os.path.abspath(build)
    kob = os.path.join(build, "tools", "kob", "kob")
    generator = gen_stress.program if mode == "stress" else gen.program
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="kobdiff-", dir=base)
    start = time.time()
    seeds = list(range(first, first + count))
    mismatches, twin_failures = [], 0
    try:
        twins = [HEADER]
        for s in seeds:
            kob_text, c_text = generator(s, cases)
            with open(os.path.join(work, "s%d.kob" % s), "w") as f:
                f.write(kob_text)
            twins.append(twin_function(c_text, s))
        twins.append(twin_main(seeds))
        with open(os.path.join(work, "twins.c"), "w") as f:
            f.write("\n".join(twins))
        # -O0: the twins' arithmetic is spelled out with helpers, so nothing
        # is left for the optimizer but time (tcc would be faster still, but
        # its long double arithmetic is not the x87 unit's).
        rc, log = run(["gcc", "-O0", "-w", "-o", "twins", "twins.c", "-lm"], work, 600)
        if rc == 0:
            rc, log = run(["./twins"], work, 600)
        if rc != 0:
            # The generator made a program its twin cannot express: every
            # program of the batch is unjudged, which counts against the run.
            twin_failures = count
            mismatches.append("batch %d: C twins failed: %s" % (first, log.strip()[-300:]))
        else:
            for s in seeds:
                sw = switches_of(mode, s)
                rc, log = run([kob, "build"] + sw + ["-o", "s%d" % s, "s%d.kob" % s], work, 120)
                why = None
                if rc != 0:
                    why = "build failed: " + log.strip()[-300:]
                else:
                    with open(os.path.join(work, "got%d.txt" % s), "wb") as out:
                        rc, log = run(["./s%d" % s], work, 60, out)
                    if rc is None:
                        why = log
                    elif not same(os.path.join(work, "want%d.txt" % s), os.path.join(work, "got%d.txt" % s)):
                        why = "output differs (exit status %d)" % rc
                if why is not None:
                    mismatches.append("seed %d %s: %s" % (s, " ".join(sw) or "plain", why))
                    keep = os.path.join(os.path.dirname(os.path.abspath(result)), "fail-%s-%d" % (mode, s))
                    os.makedirs(keep, exist_ok=True)
                    for name in ("s%d.kob" % s, "twins.c", "want%d.txt" % s, "got%d.txt" % s, "s%d.ASM" % s):
                        if os.path.exists(os.path.join(work, name)):
                            shutil.copy(os.path.join(work, name), keep)
                for name in ("s%d" % s, "s%d.ASM" % s, "s%d.o" % s, "got%d.txt" % s):
                    try:
                        os.remove(os.path.join(work, name))
                    except OSError:
                        pass
    finally:
        shutil.rmtree(work, ignore_errors=True)
    tmp = result + ".part"
    with open(tmp, "w") as f:
        f.write("programs %d mismatches %d twin_failures %d seconds %.1f\n"
                % (count, len([m for m in mismatches if m.startswith("seed")]), twin_failures,
                   time.time() - start))
        for m in mismatches:
            f.write(m + "\n")
    os.replace(tmp, result)
    for m in mismatches:
        print(m)
    return 1 if mismatches else 0


def same(a, b):
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            return fa.read() == fb.read()
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
