// Declarations and procedure blocks: names into the symbol table, the frame
// laid out word by word, nested procedures compiled by recursion before the
// block's own body, and the entry and return code placed around the body.
#include <cstdint>
#include <cstring>

#include "codegen.h"
#include "parse.h"
#include "parts.h"

namespace kob {
namespace {

// Levels rise by 2 for each nested procedure, so 0, 2, 4 up to 14 are the eight levels a block can
// have.
constexpr int64_t kMaxLevel = 14;

// What one block has declared and written so far. Each call of block_body holds its own on the
// stack, so compiling a nested procedure leaves the enclosing block's counts alone.
struct Block {
  int64_t owner = 0;
  // Frame offset the next variable gets. It only grows, and counts array storage too.
  int64_t next_offset = 0;
  // Bytes of plain variables declared but not yet reserved by any code. The entry or a later HPI
  // reserves them, and the count then goes back to 0.
  int64_t pending = 0;
  bool entry_written = false;
  bool header_written = false;
  // The last label in use when the block began; a forward with a smaller label was declared
  // outside this block.
  int64_t first_label = 0;
  // Forwards declared in this block whose bodies have not been met yet; it must be 0 at the
  // block's end.
  int64_t open_forwards = 0;
};

// A declaration item's name, kept while later tokens overwrite the buffer.
struct SavedName {
  uint8_t name[kNameLen];
  int64_t hash;
};

SavedName save_name(const Ctx& c) {
  SavedName s;
  std::memcpy(s.name, c.lex.name, kNameLen);
  s.hash = c.lex.name_hash;
  return s;
}

// Declares the saved name, leaving the current token's buffer as it was.
void declare_saved(Ctx& c, const SavedName& s, int64_t kind, int64_t value) {
  SavedName now = save_name(c);
  std::memcpy(c.lex.name, s.name, kNameLen);
  c.lex.name_hash = s.hash;
  declare(c, kind, c.ps.level, value);
  std::memcpy(c.lex.name, now.name, kNameLen);
  c.lex.name_hash = now.hash;
}

// Index of the symbol declared last, or -1 for an empty table. Take it right after declare, before
// anything else can add a symbol.
int64_t newest(const Ctx& c) { return c.sym.count - 1; }

// Must name the same words that declarations handles. block_body repeats while this is true, so a
// word listed here but not taken there would keep it looping without reading on.
bool is_declaration_word(const Ctx& c) {
  if (c.lex.tok_class != TC_WORD) return false;
  switch (c.lex.tok_code) {
    case W_INT: case W_ADDR: case W_CHAR: case W_REAL: case W_COD: case W_EXT: case W_DEFINE:
    case W_EPROC: case W_EFU:
      return true;
    default:
      return false;
  }
}

void end_of_list(Ctx& c) {
  if (tok_is(c, ';')) next_token(c);
  else report_error(c, 41);
}

// The optional type word after cod, ext, eproc, fproc, proc: real gives
// the kind's real form.
int64_t type_word(Ctx& c, int64_t kind) {
  next_token(c);
  if (tok_is(c, W_REAL)) {
    next_token(c);
    return real_form(kind);
  }
  if (tok_is(c, W_INT)) next_token(c);
  return kind;
}

// A parenthesized text after a declared name is read as characters and not
// looked at.
void skip_paren_text(Ctx& c) {
  if (!tok_is(c, '(')) return;
  while (c.rd.ch != ')' && c.rd.ch != '\r' && c.rd.ch != kEof) read_char(c);
  if (c.rd.ch != ')') report_error(c, 44);
  read_char(c);
  next_token(c);
}

// Writes the block's entry ahead of its statements, because array declarations produce code that
// needs the frame. The entry reserves the variables pending so far; later ones are reserved by
// HPI. At level 0 the header has to come first. A second call does nothing.
void write_entry_now(Ctx& c, Block& b) {
  if (b.entry_written) return;
  if (c.ps.level == 0 && !b.header_written) {
    write_header(c);
    b.header_written = true;
  }
  c.ps.nested_procs = kTrue;
  HPI_ENTRY(c, c.ps.level, b.pending);
  b.pending = 0;
  c.ps.frameless_body = kFalse;
  b.entry_written = true;
}

void push_dimension(Ctx& c, int64_t value) {
  PPUSH(c, IMM, value, 'C');
  TOS2STACK(c);
  PDROP(c, 1);
}

// Gives each name a word in the frame and each array its storage behind that word. With
// next_offset 8, int A, B(3,4) puts A at 8 and B at 16; B then adds 24 bytes for the first
// dimension and 96 for the last, leaving next_offset at 144.
void variables(Ctx& c, Block& b, int64_t kind) {
  next_token(c);
  if (c.lex.tok_class != TC_NAME) report_error(c, 45);
  while (c.lex.tok_class == TC_NAME) {
    declare(c, kind, c.ps.level, b.next_offset);
    int64_t index = newest(c);
    b.next_offset += 8;
    next_token(c);
    if (tok_is(c, '(')) {
      write_entry_now(c, b);
      // The entry may have been written for an earlier array, with plain variables declared since.
      // They must be reserved before this array's code runs, or the offsets would no longer match
      // the frame.
      if (b.pending != 0) {
        HPI(c, b.pending);
        b.pending = 0;
      }
      // Unsigned, so that absurd dimensions wrap instead of overflowing.
      uint64_t size = 8;
      int64_t dims = 0;
      for (;;) {
        next_token(c);
        CONSTEXPR(c);
        if (c.ps.exprtype != TY_INT) report_error(c, 47);
        // CONSTEXPR has already moved on to the ',' or ')' but the result is still in tok_int. It
        // must be taken before the next token is read.
        int64_t value = c.lex.tok_int;
        push_dimension(c, value);
        dims++;
        if (tok_is(c, ',')) {
          size *= static_cast<uint64_t>(value);
          b.next_offset = static_cast<int64_t>(static_cast<uint64_t>(b.next_offset) + size);
          continue;
        }
        // Size counts words up to the last dimension, whose elements are single bytes for this
        // kind. For (3,5) the 24 bytes become 3, times 5 is 15, rounded up to 16 so that the next
        // variable stays on a word boundary.
        if (kind == K_CHAR) size /= 8;
        size *= static_cast<uint64_t>(value);
        if (kind == K_CHAR) size = (size + 7) & ~static_cast<uint64_t>(7);
        b.next_offset = static_cast<int64_t>(static_cast<uint64_t>(b.next_offset) + size);
        break;
      }
      if (tok_is(c, ')')) next_token(c);
      else report_error(c, 44);
      push_dimension(c, dims);
      LOADIMM(c, kind == K_CHAR ? 1 : 8, 'C');
      MKARRAY(c);
      // The number of dimensions is kept in the upper four bits: two dimensions give 32.
      if (index >= 0) c.sym.flags[index] = static_cast<uint8_t>(dims * 16);
    } else {
      b.pending += 8;
    }
    if (tok_is(c, ',')) next_token(c);
  }
  end_of_list(c);
}

void intrinsics(Ctx& c) {
  int64_t kind = type_word(c, K_INTRINSIC);
  if (c.lex.tok_class != TC_NAME) report_error(c, 45);
  while (c.lex.tok_class == TC_NAME) {
    SavedName item = save_name(c);
    next_token(c);
    skip_paren_text(c);
    if (!tok_is(c, '=')) report_error(c, 40);
    next_token(c);
    SIGNEDCONST(c);
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    int64_t n = c.lex.tok_int;
    if (n < 0 || n > 127) report_error(c, 7);
    declare_saved(c, item, kind, n);
    // Unlike CONSTEXPR, SIGNEDCONST leaves the constant itself as the current token, so it is
    // passed here.
    next_token(c);
    if (tok_is(c, ',')) next_token(c);
  }
  end_of_list(c);
}

// A name without a value gets one more than the integer constant before it, starting from 0: A, B,
// C = 10, D gives 0, 1, 10, 11. A real constant does not change the count.
void constants(Ctx& c) {
  int64_t auto_value = 0;
  next_token(c);
  if (c.lex.tok_class != TC_NAME) report_error(c, 45);
  while (c.lex.tok_class == TC_NAME) {
    SavedName item = save_name(c);
    next_token(c);
    if (!tok_is(c, '=')) {
      declare_saved(c, item, K_CONST, auto_value);
      // Wraps past the largest integer, like the value after an explicit one.
      auto_value = static_cast<int64_t>(static_cast<uint64_t>(auto_value) + 1);
    } else {
      // Entered as integer 0 first; the value, and the kind for a real, are filled in through the
      // index once the expression has been read.
      declare_saved(c, item, K_CONST, 0);
      int64_t index = newest(c);
      next_token(c);
      CONSTEXPR(c);
      if (c.ps.exprtype == TY_INT) {
        c.sym.value[index] = c.lex.tok_int;
        auto_value = static_cast<int64_t>(static_cast<uint64_t>(c.lex.tok_int) + 1);
      } else {
        c.sym.kind[index] = K_REAL_CONST;
        int64_t slot = c.sym.real_count;
        if (slot >= kMaxRealConsts) {
          report_error(c, 2);
          // With the table full, the last slot is used again, so the store stays inside the array
          // and the count stays at its limit.
          slot = kMaxRealConsts - 1;
        }
        c.sym.real_const[slot] = c.lex.tok_real;
        c.sym.value[index] = slot;
        c.sym.real_count = slot + 1;
      }
    }
    if (tok_is(c, ',')) next_token(c);
    else if (!tok_is(c, ';')) report_warning(c, 5);
  }
  end_of_list(c);
}

void externals(Ctx& c, bool underscore) {
  int64_t kind = type_word(c, underscore ? K_EPROC : K_EXTERNAL);
  if (c.lex.tok_class != TC_NAME) report_error(c, 45);
  while (c.lex.tok_class == TC_NAME) {
    declare(c, kind, c.ps.level, 0);
    int64_t index = newest(c);
    next_token(c);
    skip_paren_text(c);
    if (tok_is(c, ',')) next_token(c);
    EMIT(c, underscore ? "\tEXTERN\t_" : "\tEXTERN\t");
    // The name is taken from the symbol table, since the lexer's buffer may hold a later token by
    // now.
    emit_text(c, symbol_name(c, index).text);
    EMIT(c, ":NEAR|");
  }
  end_of_list(c);
}

void forwards(Ctx& c, Block& b) {
  int64_t kind = type_word(c, K_FORWARD);
  if (c.lex.tok_class != TC_NAME) report_error(c, 45);
  while (c.lex.tok_class == TC_NAME) {
    SavedName item = save_name(c);
    next_token(c);
    // Each forward takes two labels in a row. If l is 12, label 12 holds a jump to 13, and the
    // body is later placed at 13. procedure finds the second label by adding 1, so no other label
    // may be taken between the two.
    int64_t l = NEWLABEL(c);
    declare_saved(c, item, kind, l);
    ENTRYLABEL(c, l);
    JMP_RAW(c, NEWLABEL(c));
    b.open_forwards++;
    skip_paren_text(c);
    if (tok_is(c, ',')) next_token(c);
  }
  end_of_list(c);
}

void public_lines(Ctx& c, int64_t index) {
  const SymbolName name = symbol_name(c, index);
  EMIT(c, "\tPUBLIC\t_");
  emit_text(c, name.text);
  EMIT(c, "|_");
  emit_text(c, name.text);
  EMIT(c, ":|");
}

void block_body(Ctx& c, int64_t owner);

// Declares a procedure, or completes a forward, then compiles its block one level deeper and
// removes its local names. The procedure's own symbol is entered before the scope is marked, so it
// stays known both inside the body and after it.
void procedure(Ctx& c, Block& b, bool frameless_candidate, bool is_public) {
  int64_t kind = type_word(c, K_PROC);
  int64_t owner = -1;
  if (c.lex.tok_class != TC_NAME) {
    // No name: the block is still compiled, so that parsing goes on at its
    // end, but nothing is declared.
    report_error(c, 45);
    ENTRYLABEL(c, NEWLABEL(c));
    c.ps.frameless_body = kFalse;
  } else {
    lookup(c);
    if (c.sym.look_kind == K_FORWARD || c.sym.look_kind == real_form(K_FORWARD)) {
      owner = c.sym.look_index;
      if (sym_level_of(c.sym.look_level) != c.ps.level) report_error(c, 65);
      if (is_public) public_lines(c, owner);
      int64_t label = c.sym.look_value + 1;
      ENTRYLABEL(c, label);
      // From here on the symbol refers to the body itself; uses compiled earlier still arrive
      // through the forward's jump.
      c.sym.value[owner] = label;
      int64_t defined = c.sym.look_kind == K_FORWARD ? K_PROC : real_form(K_PROC);
      c.sym.kind[owner] = static_cast<uint8_t>(defined);
      if (defined != kind) report_error(c, 46);
      // A forward from an enclosing block was never counted in this one, so only labels from this
      // block lower the count.
      if (c.sym.look_value >= b.first_label) b.open_forwards--;
      c.ps.frameless_body = kFalse;
    } else {
      int64_t l = NEWLABEL(c);
      declare(c, kind, c.ps.level, l);
      owner = newest(c);
      if (is_public) public_lines(c, owner);
      ENTRYLABEL(c, l);
      c.ps.frameless_body = truth(frameless_candidate);
    }
  }
  // Saved rather than recomputed: the level may be cut to the maximum below, and statements lowers
  // it for a frameless body.
  int64_t saved_level = c.ps.level;
  c.ps.level += 2;
  if (c.ps.level > kMaxLevel) {
    report_error(c, 5);
    // The display has eight slots; deeper procedures share the last one.
    c.ps.level = kMaxLevel;
  }
  while (c.rd.ch != ';' && c.rd.ch != '\r' && c.rd.ch != kEof) read_char(c);
  if (c.rd.ch != ';') report_error(c, 41);
  read_char(c);
  next_token(c);
  int64_t scope = c.sym.count;
  int64_t reals = c.sym.real_count;
  block_body(c, owner);
  // The report needs the local symbols, so it comes before they are removed.
  not_used_report(c, scope);
  end_of_list(c);
  remove_symbols(c, scope);
  c.sym.real_count = reals;
  c.ps.level = saved_level;
  // The nested block_body cleared this flag for itself; it is set again for the block around it.
  c.ps.nested_procs = kTrue;
}

// The declarations of a block, up to its procedures or its statements.
void declarations(Ctx& c, Block& b) {
  while (c.lex.tok_class == TC_WORD) {
    int64_t code = c.lex.tok_code;
    if (code == W_INT) variables(c, b, K_INT);
    else if (code == W_ADDR || code == W_CHAR) variables(c, b, K_CHAR);
    else if (code == W_REAL) variables(c, b, K_REAL);
    else if (code == W_COD) intrinsics(c);
    else if (code == W_EXT) externals(c, false);
    else if (code == W_DEFINE) constants(c);
    else if (code == W_EPROC || code == W_EFU) {
      if (c.ps.level == 0) {
        externals(c, true);
      } else {
        report_error(c, 68);
        next_token(c);
        SKIPTO(c);
        if (tok_is(c, ';')) next_token(c);
      }
    } else {
      break;
    }
  }
}

bool at_procedure_word(const Ctx& c) {
  return tok_is(c, W_PUBLIC) || tok_is(c, W_PROC) || tok_is(c, W_FUNC) || tok_is(c, W_FPROC) ||
         tok_is(c, W_FFU);
}

// The block's procedures, compiled where they stand, with a jump around
// them for the code that runs on into the block's statements.
void procedures(Ctx& c, Block& b) {
  // Stays 0 when there is no procedure here, and then neither the jump nor its label is written.
  int64_t skip = 0;
  if (at_procedure_word(c)) {
    skip = NEWLABEL(c);
    JMP(c, skip);
  }
  for (;;) {
    if (tok_is(c, W_PUBLIC)) {
      if (c.ps.level != 0) report_error(c, 68);
      next_token(c);
      if (tok_is(c, W_PROC) || tok_is(c, W_FUNC)) procedure(c, b, false, true);
      else report_error(c, 67);
    } else if (tok_is(c, W_PROC) || tok_is(c, W_FUNC)) {
      procedure(c, b, true, false);
    } else if (tok_is(c, W_FPROC) || tok_is(c, W_FFU)) {
      forwards(c, b);
    } else {
      break;
    }
  }
  if (skip != 0) DEFLABEL(c, skip);
}

// The block's entry (a frame, or none for a procedure that needs none),
// its statements and its return.
void statements(Ctx& c, Block& b) {
  // Any variable needs a frame. At level 0 the offset starts at 8, so the main program always gets
  // one.
  if (b.next_offset != 0) c.ps.frameless_body = kFalse;
  if (c.ps.frameless_body) {
    if (b.owner >= 0 && b.owner < kMaxSymbols) {
      // The symbol's kind is changed before the body is compiled, so that a recursive call already
      // sees it as frameless.
      uint8_t& kind = c.sym.kind[b.owner];
      if (kind == K_PROC) kind = K_FRAMELESS;
      else if (kind == real_form(K_PROC)) kind = real_form(K_FRAMELESS);
    }
    // Without a frame of its own the body runs at the level of the block around it; procedure puts
    // the level back afterwards.
    c.ps.level -= 2;
    FRAMELESS_ENTRY(c, c.ps.level);
  } else if (!b.entry_written) {
    HPI_ENTRY(c, c.ps.level, b.pending);
  } else {
    HPI(c, b.pending);
  }
  // Comparing this count before and after STATEMENT shows whether the body wrote any operation.
  int64_t ops = operations_written(c);
  // Inside the body, loop_fordepth starts from the current fordepth; the enclosing value is put
  // back once the body is done.
  int64_t outer = c.ps.loop_fordepth;
  c.ps.loop_fordepth = c.ps.fordepth;
  STATEMENT(c);
  c.ps.loop_fordepth = outer;
  c.ps.body_code_mark = truth(operations_written(c) != ops);
  if (c.ps.frameless_body) RTS(c, c.ps.level);
  else RET(c, c.ps.level);
}

// Compiles one block from its declarations to its return. Register knowledge and a pending store
// belong to the code before it, so both are settled first.
void block_body(Ctx& c, int64_t owner) {
  Nest nest(c);
  forget_registers(c);
  flush_pending_store(c);
  c.ps.nested_procs = kFalse;
  Block b;
  b.owner = owner;
  // Levels below 0 count as the main program here, because the standard declarations are read by
  // the same block before its level becomes 0.
  b.next_offset = b.pending = c.ps.level <= 0 ? 8 : 0;
  b.first_label = last_label(c);
  for (;;) {
    declarations(c, b);
    // Tested after the declarations, since the level can rise to 0 while they are being read. The
    // header must precede the first procedure's code.
    if (c.ps.level == 0 && !b.header_written) {
      write_header(c);
      b.header_written = true;
    }
    procedures(c, b);
    // Declarations may follow procedures, so both steps repeat until neither kind of word is next.
    if (!is_declaration_word(c)) break;
  }
  statements(c, b);
  if (c.ps.nquit != 0) report_error(c, 60);
  if (b.open_forwards != 0) report_error(c, 66);
}

}  // namespace

void block(Ctx& c, int64_t owner) { block_body(c, owner); }

// Called at the end of every included file, but only the first call finds a level below 0; later
// ones change nothing.
void standard_declarations_end(Ctx& c) {
  if (c.ps.level < 0) c.ps.level = 0;
}

}  // namespace kob
