" Vim syntax file for KOB.
"
" Reserved words are lowercase and known by their first three letters only:
" any longer lowercase word that starts with them is the same word
" (beginning = begin).  The two-letter words (if of do to sq or ge le)
" stand alone, since a third lowercase letter makes another word.  Names
" start with a capital or '_' and run over letters, digits and '_', so a
" lowercase word inside a name is part of the name (Xend is a name).
" Items that start in the same column: the one defined last wins.

if exists("b:current_syntax")
  finish
endif

syn case match

syn match kobName      "[A-Z_][A-Za-z0-9_]*"

syn match kobUnknown   "[a-z][a-z]*"
syn match kobOperWord  "\%(not\|and\|xor\|lsl\|asr\|get\)[a-z]*"
syn match kobOperWord  "\%(or\|ge\|le\)[a-z]\@!"
syn match kobBuiltin   "\%(abs\|fix\|flo\|rem\|sqr\|swa\|por\)[a-z]*"
syn match kobBuiltin   "sq[a-z]\@!"
syn match kobStatement "\%(beg\|end\|the\|els\|cas\|oth\|whi\|rep\|unt\|for\|dow\|loo\|qui\|exi\|ret\)[a-z]*"
syn match kobStatement "\%(if\|of\|do\|to\)[a-z]\@!"
syn match kobType      "\%(int\|rea\|cha\|add\|cod\|def\|ext\|epr\|efu\|fpr\|ffu\|pro\|fun\|pub\)[a-z]*"
syn match kobDirective "\%(con\|str\|asm\)[a-z]*"
syn match kobBoolean   "\%(tru\|fal\)[a-z]*"

" include NAME; -- the file name is taken as it stands up to the ';'.
syn match kobInclude   "inc[a-z]*" nextgroup=kobFileName skipwhite
syn match kobFileName  "[^;]*" contained

syn match kobNumber    "[0-9][0-9_]*"
syn match kobFloat     "\%([0-9][0-9_]*\.[0-9_]*\|\.[0-9][0-9_]*\)\%([Ee][-+_]*[0-9][0-9_]*\)\="
syn match kobFloat     "[0-9][0-9_]*[Ee][-+_]*[0-9][0-9_]*"
syn match kobNumber    "\$[0-9A-Fa-f][0-9A-Fa-f_]*"
syn match kobNumber    "%[01][01_]*"

" ^ and any one character (a backslash or a caret too).
syn match kobCharacter "\^\%(.\|$\)"

" A caret inside a string makes the next character text: ^" does not end it.
syn match kobEscape    "\^." contained
syn region kobString   start=+"+ skip=+\^.+ end=+"+ contains=kobEscape

" \ text \  (ends at the next backslash or the end of the line) and
" \\ text to the end of the line.
syn match kobComment   "\\[^\\]*\\\="
syn match kobComment   "\\\\.*$"

hi def link kobComment   Comment
hi def link kobString    String
hi def link kobEscape    SpecialChar
hi def link kobCharacter Character
hi def link kobNumber    Number
hi def link kobFloat     Float
hi def link kobBoolean   Boolean
hi def link kobStatement Statement
hi def link kobType      Type
hi def link kobOperWord  Operator
hi def link kobBuiltin   Function
hi def link kobDirective PreProc
hi def link kobInclude   Include
hi def link kobFileName  String
hi def link kobUnknown   Error

let b:current_syntax = "kob"
