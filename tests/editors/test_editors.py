#!/usr/bin/env python3
"""Runs the editor grammars over the example programs and the lexer's edge
cases and checks the scope of every token of token_table.TOKENS, character
by character.  Usage: test_editors.py textmate|vim SOURCE_DIR

textmate: the grammar editors/vscode/syntaxes/kob.tmLanguage.json through
tmgrammar.py.  vim: editors/vim through a real `vim -es`, asking
synIDattr(synID(line, col, 1), "name") for each character.  Both also check
that no character of an example program is marked as an unknown word."""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import token_table  # noqa: E402


def example_files(root):
    files = sorted(glob.glob(os.path.join(root, "examples", "**", "*.kob"), recursive=True))
    return [os.path.relpath(f, root) for f in files] + ["lib/codes.kob"]


def read_lines(root, rel):
    with open(os.path.join(root, rel), encoding="latin-1") as f:
        return f.read().split("\n")


def textmate_scopes(root, files):
    """{file: function(line, col) -> innermost scope or None}"""
    import tmgrammar
    g = tmgrammar.Grammar(os.path.join(root, "editors/vscode/syntaxes/kob.tmLanguage.json"))
    out = {}
    for rel in files:
        with open(os.path.join(root, rel), encoding="latin-1") as f:
            tokens = g.tokenize(f.read())

        def lookup(line, col, tokens=tokens):
            scopes = g.scopes_at(tokens, line, col)
            return scopes[-1] if len(scopes) > 1 else None
        out[rel] = lookup
    return out


def vim_scopes(root, files):
    """Asks a real Vim for the syntax group of every character of the files."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for i, rel in enumerate(files):
            result = os.path.join(tmp, f"groups{i}.txt")
            script = os.path.join(tmp, f"probe{i}.vim")
            with open(script, "w") as f:
                f.write(
                    "let s:out = []\n"
                    "for s:l in range(1, line('$'))\n"
                    "  let s:row = []\n"
                    "  for s:c in range(1, len(getline(s:l)))\n"
                    "    call add(s:row, synIDattr(synID(s:l, s:c, 1), 'name'))\n"
                    "  endfor\n"
                    "  call add(s:out, join(s:row, ' '))\n"
                    "endfor\n"
                    f"call writefile([&filetype] + s:out, '{result}')\n"
                    "qa!\n")
            cmd = ["vim", "-es", "-N", "-u", "NONE", "-i", "NONE", "-n",
                   "--cmd", "set rtp^=" + os.path.join(root, "editors/vim"),
                   "--cmd", "filetype on", "--cmd", "syntax on",
                   "-c", "source " + script, os.path.join(root, rel)]
            subprocess.run(cmd, check=False, timeout=60, input=b"",
                           capture_output=True)
            with open(result) as f:
                rows = f.read().split("\n")
            if rows[0] != "kob":
                raise SystemExit(f"{rel}: filetype {rows[0]!r}, not kob (ftdetect)")
            groups = [r.split(" ") if r else [] for r in rows[1:]]

            def lookup(line, col, groups=groups):
                g = groups[line][col] if line < len(groups) and col < len(groups[line]) else ""
                return g
            out[rel] = lookup
    return out


def main():
    mode, root = sys.argv[1], sys.argv[2]
    files = sorted(set(example_files(root)) | {row[0] for row in token_table.TOKENS})
    scopes = textmate_scopes(root, files) if mode == "textmate" else vim_scopes(root, files)
    which = 0 if mode == "textmate" else 1
    failures = []
    for rel, needle, token, kind in token_table.TOKENS:
        expected = token_table.KINDS[kind][which]
        line, col = token_table.locate(read_lines(root, rel), needle, token)
        for k in range(len(token)):
            got = scopes[rel](line, col + k)
            if got != expected:
                failures.append(f"{rel}:{line + 1}:{col + k + 1}: {token!r} char {k}: "
                                f"{got!r}, expected {expected!r} ({kind})")
                break
    unknown = token_table.KINDS["unknown"][which]
    for rel in example_files(root):
        for n, text in enumerate(read_lines(root, rel)):
            for c in range(len(text)):
                if scopes[rel](n, c) == unknown:
                    failures.append(f"{rel}:{n + 1}:{c + 1}: unknown word in an example: {text!r}")
                    break
    for f in failures:
        print(f)
    print(f"{mode}: {len(token_table.TOKENS)} tokens, {len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
