"""A small TextMate grammar engine for the tests of editors/.

It tokenizes line by line as VS Code's engine does: at each position every
pattern of the current rule (and its end pattern) is searched, the match that
starts first wins (the end pattern, then the patterns in order, break ties),
begin/end rules push and pop a stack of scopes.  The grammar keeps to the
regular-expression subset that Oniguruma and Python's re read alike, so
Python's re stands in for Oniguruma here; Debian ships no TextMate engine.
Supported keys: patterns, include (#name, $self), match, name, captures,
begin, end, beginCaptures, endCaptures, contentName.
"""
import json
import re


class Grammar:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.doc = json.load(f)
        self.scope = self.doc["scopeName"]
        self._compiled = {}

    def _re(self, text):
        if text not in self._compiled:
            self._compiled[text] = re.compile(text)
        return self._compiled[text]

    def _expand(self, patterns, seen=None):
        """The flat list of match and begin rules reachable by include."""
        out = []
        seen = set() if seen is None else seen
        for p in patterns:
            if "include" in p:
                ref = p["include"]
                if ref == "$self":
                    target = self.doc
                elif ref.startswith("#"):
                    target = self.doc["repository"][ref[1:]]
                else:
                    raise ValueError("unsupported include " + ref)
                if id(target) in seen:
                    continue
                seen.add(id(target))
                if "match" in target or "begin" in target:
                    out.append(target)
                else:
                    out.extend(self._expand(target.get("patterns", []), seen))
                seen.discard(id(target))
            elif "match" in p or "begin" in p:
                out.append(p)
            else:
                out.extend(self._expand(p.get("patterns", []), seen))
        return out

    def tokenize(self, text):
        """Returns, per line, a list of (start, end, [scopes]) covering it."""
        stack = [(self.doc, [self.scope], None)]  # rule, scopes, end regex
        result = []
        for line in text.split("\n"):
            src = line + "\n"
            tokens = []
            pos = 0

            def emit(start, end, scopes):
                if end > start:
                    tokens.append((start, min(end, len(line)), list(scopes)))

            def emit_captures(m, caps, base):
                if not caps:
                    emit(m.start(), m.end(), base)
                    return
                last = m.start()
                if "0" in caps:
                    base = base + [caps["0"]["name"]]
                for key in sorted((k for k in caps if k != "0"), key=int):
                    g = int(key)
                    if m.group(g) is None:
                        continue
                    emit(last, m.start(g), base)
                    emit(m.start(g), m.end(g), base + [caps[key]["name"]])
                    last = m.end(g)
                emit(last, m.end(), base)

            while pos < len(src):
                rule, scopes, end_re = stack[-1]
                best = None
                if end_re is not None:
                    m = end_re.search(src, pos)
                    if m:
                        best = (m.start(), 0, m, None)
                for i, p in enumerate(self._expand(rule.get("patterns", []))):
                    m = self._re(p.get("match") or p["begin"]).search(src, pos)
                    if m and (best is None or m.start() < best[0]):
                        best = (m.start(), i + 1, m, p)
                if best is None:
                    emit(pos, len(src), scopes)
                    break
                start, _, m, p = best
                emit(pos, start, scopes)
                if p is None:  # the end of the current begin/end rule
                    outer = stack[-2][1]
                    name = rule.get("name")
                    base = outer + ([name] if name else [])
                    emit_captures(m, rule.get("endCaptures"), base)
                    stack.pop()
                elif "match" in p:
                    base = scopes + ([p["name"]] if "name" in p else [])
                    emit_captures(m, p.get("captures"), base)
                else:
                    base = scopes + ([p["name"]] if "name" in p else [])
                    emit_captures(m, p.get("beginCaptures"), base)
                    inner = base + ([p["contentName"]] if "contentName" in p else [])
                    stack.append((p, inner, self._re(p["end"])))
                if m.end() > pos:
                    pos = m.end()
                elif p is not None:
                    # An empty match that pushes or tokenizes nothing: step
                    # on by one character so that the line always ends.
                    if "begin" in p:
                        stack.pop()
                    emit(pos, pos + 1, scopes)
                    pos += 1
            result.append(tokens)
        return result

    def scopes_at(self, tokens, line, col):
        """Scopes at 0-based line and column."""
        for start, end, scopes in tokens[line]:
            if start <= col < end:
                return scopes
        return []
