"""The tokens whose scopes the editor tests check, shared by the TextMate
and the Vim test.  Each row: file (relative to the source tree), a text that
finds the line (its first occurrence), the token inside that text, and the
kind the whole token must have."""

# kind: (innermost TextMate scope, Vim syntax group)
KINDS = {
    "statement": ("keyword.control.kob", "kobStatement"),
    "type": ("storage.type.kob", "kobType"),
    "operator": ("keyword.operator.word.kob", "kobOperWord"),
    "builtin": ("support.function.builtin.kob", "kobBuiltin"),
    "boolean": ("constant.language.kob", "kobBoolean"),
    "directive": ("keyword.control.directive.kob", "kobDirective"),
    "include": ("keyword.control.directive.include.kob", "kobInclude"),
    "filename": ("string.unquoted.filename.kob", "kobFileName"),
    "line-comment": ("comment.line.double-backslash.kob", "kobComment"),
    "comment": ("comment.block.backslash.kob", "kobComment"),
    "decimal": ("constant.numeric.decimal.kob", "kobNumber"),
    "hex": ("constant.numeric.hex.kob", "kobNumber"),
    "binary": ("constant.numeric.binary.kob", "kobNumber"),
    "real": ("constant.numeric.real.kob", "kobFloat"),
    "char": ("constant.character.kob", "kobCharacter"),
    "string": ("string.quoted.double.kob", "kobString"),
    "string-open": ("punctuation.definition.string.begin.kob", "kobString"),
    "string-close": ("punctuation.definition.string.end.kob", "kobString"),
    "escape": ("constant.character.escape.kob", "kobEscape"),
    "name": ("variable.other.kob", "kobName"),
    "unknown": ("invalid.illegal.unknown-word.kob", "kobUnknown"),
    "plain": (None, ""),
}

L = "tests/editors/lexemes.kob"
TOKENS = [
    # Reserved words by their first three letters; names by their capital.
    (L, "beginning Begin", "beginning", "statement"),
    (L, "Begin Xend", "Begin", "name"),
    (L, "Xend end2", "Xend", "name"),
    (L, "end2 endX", "end", "statement"),
    (L, "end2 endX", "2", "decimal"),
    (L, "endX do(", "end", "statement"),
    (L, "endX do(", "X", "name"),
    (L, "do( to(", "do", "statement"),
    (L, "to( dow", "to", "statement"),
    (L, "dow iff", "dow", "statement"),
    (L, "iff sqrt", "iff", "unknown"),
    (L, "sqrt sq(2)", "sqrt", "builtin"),
    (L, "sq(2) sqx", "sq", "builtin"),
    (L, "sqx", "sqx", "unknown"),
    (L, "funky realistic", "funky", "type"),
    (L, "realistic character", "realistic", "type"),
    (L, "character address", "character", "type"),
    (L, "address defines", "address", "type"),
    (L, "defines publicly", "defines", "type"),
    (L, "publicly externals", "publicly", "type"),
    (L, "publicly externals", "externals", "type"),
    (L, "ge le get", "ge", "operator"),
    (L, "ge le get", "le", "operator"),
    (L, "ge le get", "get", "operator"),
    (L, "get or xor", "or", "operator"),
    (L, "or xor lsl", "xor", "operator"),
    (L, "lsl asr not and", "asr", "operator"),
    (L, "not and", "and", "operator"),
    (L, "true fal", "true", "boolean"),
    (L, "true fal ", "fal", "boolean"),
    (L, "conditional 0", "conditional", "directive"),
    (L, "strings 0", "strings", "directive"),
    (L, "0 asm", "asm", "directive"),
    # Numbers.
    (L, "1_000 9223", "1_000", "decimal"),
    (L, "9223372036854775808", "9223372036854775808", "decimal"),
    (L, "$FF_FF %1010", "$FF_FF", "hex"),
    (L, "%1010 .5", "%1010", "binary"),
    (L, ".5 5. ", ".5", "real"),
    (L, ".5 5. ", "5.", "real"),
    (L, "5.E2 2E2", "5.E2", "real"),
    (L, "2E2 1E-3", "2E2", "real"),
    (L, "1E-3 A1", "1E-3", "real"),
    (L, "1E-3 A1", "A1", "name"),
    # Character constants: any one character, a backslash or a quote too.
    (L, "^A ^^", "^A", "char"),
    (L, "^^ ^\\", "^^", "char"),
    (L, "^\\ ^\"", "^\\", "char"),
    (L, "^\" \"a", "^\"", "char"),
    (L, "^;", "^;", "char"),
    # Strings: a caret escapes the next character, backslashes are text.
    (L, "\"a^\"b\"", "\"", "string-open"),
    (L, "\"a^\"b\"", "a", "string"),
    (L, "\"a^\"b\"", "^\"", "escape"),
    (L, "a^\"b\"", "b", "string"),
    (L, "b\" \"c", "\"", "string-close"),
    (L, "b\" \"c", " ", "plain"),
    (L, "\"c\\d\\e\"", "c\\d\\e", "string"),
    (L, "\"^^\"", "^^", "escape"),
    # Comments of both forms.
    (L, "\\ Edge cases", "\\ Edge cases of the lexer", "comment"),
    (L, "\\\\ Words", "\\\\ Words: only", "line-comment"),
    (L, "\\ ends at a backslash \\", "\\ ends at a backslash \\", "comment"),
    (L, "backslash \\ X", "X", "name"),
    (L, "Y \\ or at", "\\ or at the end of the line", "comment"),
    (L, "Z \\\\ and", "\\\\ and the line comment \\ with backslashes \\ in it", "line-comment"),
    (L, "include lexemes2", "include", "include"),
    (L, "include lexemes2", "lexemes2.kob", "filename"),
    # The example programs.
    ("examples/primes.kob", "define Size", "define", "type"),
    ("examples/primes.kob", "char Composite", "char", "type"),
    ("examples/primes.kob", "for I:= 0 to Size", "for", "statement"),
    ("examples/primes.kob", "for I:= 0 to Size", "to", "statement"),
    ("examples/primes.kob", "Composite(I):= false", "false", "boolean"),
    ("examples/primes.kob", "if rem(Count", "rem", "builtin"),
    ("examples/primes.kob", "ChOut(0, ^ )", "^ ", "char"),
    ("examples/primes.kob", "while J < Size do", "while", "statement"),
    ("examples/primes.kob", "\\ The primes", "\\ The primes below 200", "comment"),
    ("examples/nested.kob", "proc Report", "proc", "type"),
    ("examples/nested.kob", "Text(0, \"  \")", "  ", "string"),
    ("examples/nested.kob", "\\ draws a tree", "\\ draws a tree", "comment"),
    ("examples/filter.kob", "define EOF = $1A", "$1A", "hex"),
    ("examples/filter.kob", "loop [Ch", "loop", "statement"),
    ("examples/filter.kob", "then quit", "quit", "statement"),
    ("examples/filter.kob", "Ch >= ^a & Ch <= ^z", "^a", "char"),
    ("examples/menu.kob", "case N of", "case", "statement"),
    ("examples/menu.kob", "case N of", "of", "statement"),
    ("examples/menu.kob", "other Text", "other", "statement"),
    ("examples/realtable.kob", "real X", "real", "type"),
    ("examples/realtable.kob", "X:= 0.5", "0.5", "real"),
    ("examples/realtable.kob", "RealOut(0, sqrt(X))", "sqrt", "builtin"),
    ("examples/tune.kob", "define C4 = 4561", "4561", "decimal"),
    ("examples/graphics/lines.kob", "A:= $FF000000", "$FF000000", "hex"),
    ("lib/codes.kob", "\\\\ codes.kob", "\\\\ codes.kob: the standard", "line-comment"),
    ("lib/codes.kob", "cod IntAbs", "cod", "type"),
]


def locate(lines, needle, token):
    """0-based line and column of the token: its first occurrence from the
    needle on, in the first line that holds the needle."""
    for n, line in enumerate(lines):
        at = line.find(needle)
        if at >= 0:
            inner = line.find(token, at)
            if inner < 0:
                raise ValueError(f"{token!r} not found after {needle!r}")
            return n, inner
    raise ValueError(f"{needle!r} not found")
