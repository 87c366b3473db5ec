// Layout and ELF writing for objects assembled in-process.
//
// Jumps to labels of the code are relaxed as GNU as relaxes them: every such
// jump starts short, and passes over the fragments make the ones that do not
// reach long until nothing changes.  Within a pass a label not yet reached
// is assumed to move by the growth so far, unless an alignment lies between
// (which may swallow it): the same estimate `as` makes, so that the few
// programs where the order of decisions matters get the same jumps.
#include "object.h"

#include <elf.h>

#include <cstring>

namespace kobasm {

// Ends the current fragment where the section's bytes now stop, notes what follows it (a jump, an
// alignment or nothing) and opens an empty fragment at the same place. The tail itself adds
// nothing to the section's bytes, because its size is only settled in finish(). All writes through
// f come before push_back, which may move the vector and leave f dangling.
void Sect::close(Tail tail, uint8_t op, int32_t sym, int64_t addend) {
  Frag& f = cur();
  f.end = here();
  f.tail = tail;
  f.op = op;
  f.sym = sym;
  f.addend = addend;
  Frag next;
  next.begin = next.end = here();
  frags.push_back(next);
}

namespace {
// Xor and multiply for each byte. The last step folds high bits into the low ones, because
// symbol() keeps only the low bits for its slot.
uint64_t name_hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h ^ (h >> 29);
}
}  // namespace

// Finds or adds a name in an open-addressed table whose slots hold indices into syms_, with -1 for
// an empty one. The size starts at 1024 and only doubles, so it stays a power of two and the mask
// works as a modulus. Nothing is ever removed, so a probe may stop at the first empty slot.
int32_t Object::symbol(std::string_view name) {
  if (slots_.empty()) slots_.assign(1024, -1);
  size_t mask = slots_.size() - 1;
  size_t i = name_hash(name) & mask;
  for (; slots_[i] >= 0; i = (i + 1) & mask)
    if (syms_[static_cast<size_t>(slots_[i])].name == name) return slots_[i];
  Symbol s;
  s.name = name;
  const int32_t k = static_cast<int32_t>(syms_.size());
  syms_.push_back(s);
  slots_[i] = k;
  // With 1024 slots the 513th name triggers the growth (1026 > 1024). The free half also
  // guarantees that the probe loop above meets an empty slot.
  if (++used_ * 2 > slots_.size()) {  // keep it at most half full
    std::vector<int32_t> old(slots_.size() * 2, -1);
    // After the swap slots_ is the doubled, empty table and old holds the former entries. They are
    // known to be distinct, so putting them back needs no name comparison.
    old.swap(slots_);
    mask = slots_.size() - 1;
    for (int32_t v : old) {
      if (v < 0) continue;
      size_t j = name_hash(syms_[static_cast<size_t>(v)].name) & mask;
      while (slots_[j] >= 0) j = (j + 1) & mask;
      slots_[j] = v;
    }
  }
  return k;
}

// Looks a label up by its number, with no hashing. Numbers from 2^24 up go through symbol()
// instead, which bounds the size of the table. The name counts only at the first mention of a
// number; later calls return the same index whatever name they pass.
int32_t Object::label(uint64_t number, std::string_view name) {
  if (number >= (1u << 24)) return symbol(name);
  if (number >= by_label_.size()) by_label_.resize(static_cast<size_t>(number) * 2 + 16, 0);
  int32_t& slot = by_label_[number];
  if (slot == 0) {
    // Only found by number: such a name never goes through symbol().
    Symbol s;
    s.name = name;
    syms_.push_back(s);
    // Read after the push, the size is the new index plus one, so 0 can mean "not seen yet": the
    // symbol at index 4 is stored as 5 and returned as 4.
    slot = static_cast<int32_t>(syms_.size());
  }
  return slot - 1;
}

// Places a symbol at the current end of a section; false if it already has a place, which is then
// kept. The place is a fragment and an offset into it rather than an address, so it stays right
// while relax() moves fragments. A label just after a jump gets offset 0 of the next fragment, and
// so lies behind the jump however long that becomes.
bool Object::define(int32_t i, Section s) {
  Symbol& y = sym(i);
  if (y.section >= 0) return false;
  y.section = static_cast<int8_t>(s);
  Sect& c = sect[s];
  y.frag = static_cast<uint32_t>(c.frags.size() - 1);
  y.off = c.here() - c.cur().begin;
  return true;
}

namespace {

// Bytes from addr to the next multiple of 2^log2, 0 if it is on one already. For addr 13 and log2
// 4: (13 + 15) & ~15 is 16, so 3.
int64_t padding(int64_t addr, int log2) {
  const int64_t mask = (int64_t{1} << log2) - 1;
  return ((addr + mask) & ~mask) - addr;
}

// Bytes held in the section itself, without the tail.
int64_t fixed(const Frag& f) { return static_cast<int64_t>(f.end - f.begin); }

// Bytes of a jump: opcode and 8-bit displacement, or E9 / 0F 8x and 32 bits.
int64_t jump_size(const Frag& f) {
  if (!f.longjump) return 2;
  return f.op == 0xEB ? 5 : 6;
}

// Size of the tail at the fragment's present address, so f.addr must be set before the call. For
// an alignment, op holds the power of two and not an opcode.
int64_t tail_size(const Frag& f) {
  switch (f.tail) {
    case Tail::Jump: return jump_size(f);
    case Tail::Align: return padding(f.addr + fixed(f), f.op);
    case Tail::None: break;
  }
  return 0;
}

// The multi-byte no-operation instructions `as` pads code with, for 1 to 11
// bytes; longer padding repeats the 11-byte one first.
const uint8_t kNops[11][11] = {
    {0x90},
    {0x66, 0x90},
    {0x0f, 0x1f, 0x00},
    {0x0f, 0x1f, 0x40, 0x00},
    {0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// 25 bytes come out as instructions of 11, 11 and 3 bytes.
void put_nops(std::string& out, int64_t n) {
  while (n > 0) {
    const int64_t k = n > 11 ? 11 : n;
    out.append(reinterpret_cast<const char*>(kNops[k - 1]), static_cast<size_t>(k));
    n -= k;
  }
}

// Lowest byte first. Negative values arrive in two's complement, so -5 in 4 bytes gives fb ff ff
// ff.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Overwrites bytes that are already in out; the range from at must lie within it, since nothing
// here checks or extends it.
void patch_le(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Appends the memory image of v, so T must be a plain structure whose layout and byte order in
// memory are those of the file.
template <typename T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void align_to(std::string& out, size_t a) {
  while (out.size() % a != 0) out.push_back('\0');
}

}  // namespace

// Sets addr, region and longjump for the fragments of the code. It fails only for a jump to a data
// label. A long jump is never made short again, and a pass can move something only after some jump
// in it has grown, so the passes come to an end.
bool Object::relax(std::string& why) {
  std::vector<Frag>& frags = sect[kText].frags;
  // First addresses: jumps to labels of the code short, others long.
  int64_t address = 0;
  // Counts the alignments passed so far: two fragments with the same region have none between
  // them.
  uint32_t region = 0;
  for (Frag& f : frags) {
    f.region = region;
    f.addr = address;
    address += fixed(f);
    if (f.tail == Tail::Align) {
      address += padding(address, f.op);
      ++region;
    } else if (f.tail == Tail::Jump) {
      if (f.sym >= 0) {
        const Symbol& s = sym(f.sym);
        if (s.section == kData) {
          why = "a jump to '" + std::string(s.name) + "', which is data";
          return false;
        }
        // The distance to a name not defined here is unknown until the link, so such a jump takes
        // the 32-bit form from the start.
        f.longjump = s.section < 0;
      }
      address += jump_size(f);
    }
  }
  // Passes until no fragment moves.
  for (bool stretched = true; stretched;) {
    stretched = false;
    // Growth so far in this pass. Fragments before i already have their new addresses, those after
    // it still have the old ones.
    int64_t stretch = 0;
    for (size_t i = 0; i < frags.size(); ++i) {
      Frag& f = frags[i];
      const int64_t was = f.addr;
      f.addr += stretch;
      int64_t growth = 0;
      if (f.tail == Tail::Align) {
        // The change in padding, which can cancel the movement: if the end of the fixed bytes goes
        // from 13 to 16 under a 16-byte alignment, padding drops from 3 to 0 and the stretch of 3
        // becomes 0.
        growth = padding(f.addr + fixed(f), f.op) - padding(was + fixed(f), f.op);
      } else if (f.tail == Tail::Jump && !f.longjump) {
        // Measured from the end of the opcode, as `as` measures it.
        const int64_t from = f.addr + fixed(f) + 1;
        int64_t target = f.addend;
        if (f.sym < 0) {
          // Without a symbol the target is counted from the first byte of the jump itself.
          target += f.addr + fixed(f);
        } else {
          const Symbol& s = sym(f.sym);
          const Frag& t = frags[s.frag];
          target += t.addr + s.off;
          if (stretch != 0 && s.frag > i) {  // not reached in this pass yet
            if (stretch < 0 || t.region == f.region)
              target += stretch;
            else if (target < from)  // a forward jump that only seems backward
              continue;
          }
        }
        const int64_t aim = target - from;
        // The processor counts from the end of the 2-byte jump, one byte past from. An aim of 128
        // is therefore displacement 127, the last that fits, and -127 is displacement -128.
        if (aim < -127 || aim > 128) {
          f.longjump = true;
          // 3 more bytes for E9, 4 for the 0F 8x form.
          growth = jump_size(f) - 2;
        }
      }
      if (growth != 0) {
        stretch += growth;
        stretched = true;
      }
    }
  }
  return true;
}

// Turns the collected sections into a complete object: sizes the jumps, writes out the contents,
// resolves fixups or makes relocations of them, then builds the symbol table and headers. Each
// failure sets why and returns before elf is first touched, so the caller's string is then
// unchanged.
bool Object::finish(std::string& elf, std::string& why) {
  // The last fragment of each section was never closed, so its end is still where it began.
  for (Sect& s : sect) s.cur().end = s.here();
  if (!relax(why)) return false;
  // Data has no jumps: its alignments follow from the fixed bytes alone.
  {
    int64_t address = 0;
    for (Frag& f : sect[kData].frags) {
      f.addr = address;
      address += fixed(f) + tail_size(f);
    }
  }
  // Section contents.
  std::string body[2];
  // Fragments are written in address order with tails at their settled sizes, so out.size() equals
  // f.addr at the start of each. The fixups below rely on this to find their bytes.
  for (int s = 0; s < 2; ++s) {
    const Sect& c = sect[s];
    std::string& out = body[s];
    for (const Frag& f : c.frags) {
      out.append(reinterpret_cast<const char*>(c.bytes.data()) + f.begin, f.end - f.begin);
      if (f.tail == Tail::Align) {
        const int64_t n = padding(f.addr + fixed(f), f.op);
        if (s == kText)
          put_nops(out, n);
        else
          out.append(static_cast<size_t>(n), '\0');
      } else if (f.tail == Tail::Jump) {
        int64_t target = f.addend;
        if (f.sym < 0) {
          target += f.addr + fixed(f);
        } else {
          const Symbol& y = sym(f.sym);
          if (y.section == kText) target += c.frags[y.frag].addr + y.off;
        }
        // Displacements count from the end of the instruction: a short jump at 100 to a label at
        // 150 has next 102 and displacement 48.
        const int64_t next = f.addr + fixed(f) + jump_size(f);
        // A name without a section gets 0 in its field here; the relocation added after the fixups
        // supplies the value.
        const bool resolved = f.sym < 0 || sym(f.sym).section == kText;
        const int64_t disp = resolved ? target - next : 0;
        if (!f.longjump) {
          if (disp < -128 || disp > 127) {
            why = "a short jump that does not reach";
            return false;
          }
          out.push_back(static_cast<char>(f.op));
          out.push_back(static_cast<char>(disp & 0xff));
        } else {
          if (f.op == 0xEB) {
            out.push_back(static_cast<char>(0xE9));
          } else {
            out.push_back(static_cast<char>(0x0F));
            // The long form of a conditional jump is the short opcode plus 0x10 behind 0F: 74
            // becomes 0F 84.
            out.push_back(static_cast<char>(f.op + 0x10));
          }
          if (disp < INT32_MIN || disp > INT32_MAX) {
            why = "a jump farther than 2 GiB";
            return false;
          }
          put_le(out, static_cast<uint64_t>(disp), 4);
        }
      }
    }
  }

  // Symbol table order: section symbols that relocations use, local labels,
  // then global and undefined names, each in order of first mention.
  struct Rel {
    uint64_t offset;
    int32_t sym;      // >= 0: symbol; -1 - s: section symbol of section s
    uint32_t type;
    int64_t addend;
  };
  std::vector<Rel> rels[2];
  bool section_used[2] = {false, false};
  auto addr_of = [&](const Symbol& y) {
    return sect[y.section].frags[y.frag].addr + static_cast<int64_t>(y.off);
  };
  for (int s = 0; s < 2; ++s) {
    const Sect& c = sect[s];
    for (const Fixup& x : c.fixups) {
      const uint64_t at = static_cast<uint64_t>(c.frags[x.frag].addr) + x.off;
      const Symbol& y = sym(x.sym);
      if (x.kind == Field::Call32 || x.kind == Field::Call32Pc) {
        // Caller and target both lie in the code and the name is not global, so the distance is
        // final and needs no relocation. For a field at 17 and a target at 100 it is 100 - 21 =
        // 79.
        if (y.section == kText && !y.global && s == kText) {
          const int64_t disp = addr_of(y) + x.addend - static_cast<int64_t>(at + 4);
          patch_le(body[s], at, static_cast<uint64_t>(disp), 4);
        } else if (y.section >= 0 && !y.global) {
          why = "a call to '" + std::string(y.name) + "', which is data";
          return false;
        } else {
          const uint32_t type = x.kind == Field::Call32 ? R_X86_64_PLT32 : R_X86_64_PC32;
          // The linker subtracts the address of the field, but the processor counts from the end
          // of its 4 bytes, hence the -4.
          rels[s].push_back({at, x.sym, type, x.addend - 4});
        }
        continue;
      }
      uint32_t type = R_X86_64_64;
      switch (x.kind) {
        case Field::Abs8: type = R_X86_64_8; break;
        case Field::Abs16: type = R_X86_64_16; break;
        case Field::Abs32: type = R_X86_64_32; break;
        case Field::Abs32S: type = R_X86_64_32S; break;
        case Field::Abs64: type = R_X86_64_64; break;
        case Field::Call32:
        case Field::Call32Pc: break;
      }
      // A local label is expressed as its section plus an offset: offset 24 with addend 8 becomes
      // the section symbol with addend 32. Global and undefined names keep their own symbol, so
      // the linker decides where they are.
      if (y.section >= 0 && !y.global) {
        section_used[static_cast<int>(y.section)] = true;
        rels[s].push_back({at, -1 - y.section, type, addr_of(y) + x.addend});
      } else {
        rels[s].push_back({at, x.sym, type, x.addend});
      }
    }
  }
  // Jumps to names defined elsewhere get their relocation last, in the
  // order of the code, as `as` adds them when it sizes the jumps.
  for (const Frag& f : sect[kText].frags) {
    if (f.tail != Tail::Jump || !f.longjump || f.sym < 0 || sym(f.sym).section >= 0) continue;
    // The field follows an opcode of one byte (E9) or two (0F 8x).
    const uint64_t at = static_cast<uint64_t>(f.addr + fixed(f)) + (f.op == 0xEB ? 1 : 2);
    // A routine goes through the PLT; an address beside one is plain.
    const uint32_t type = f.addend == 0 ? R_X86_64_PLT32 : R_X86_64_PC32;
    rels[kText].push_back({at, f.sym, type, f.addend - 4});
  }

  // Section numbers, as `as` numbers them.
  const bool rela[2] = {!rels[kText].empty(), !rels[kData].empty()};
  // Number 0 is the reserved null section, so 0 can also stand for a relocation section that is
  // not written. With both present, .data is 3 and the count is 10; with neither, .data is 2 and
  // the count is 8.
  int n = 1;
  const int sh_text = n++;
  const int sh_rela_text = rela[kText] ? n++ : 0;
  const int sh_data = n++;
  const int sh_rela_data = rela[kData] ? n++ : 0;
  const int sh_bss = n++;
  const int sh_note = n++;
  const int sh_symtab = n++;
  const int sh_strtab = n++;
  const int sh_shstrtab = n++;
  const int sh_count = n;
  const int sec_index[2] = {sh_text, sh_data};

  // Both tables begin with the empty entry ELF requires: name offset 0 is the empty name, symbol 0
  // the null symbol.
  std::string strtab(1, '\0');
  std::vector<Elf64_Sym> symtab(1);
  std::vector<uint32_t> index_of(syms_.size(), 0);
  uint32_t section_sym[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    if (!section_used[s]) continue;
    Elf64_Sym e{};
    e.st_info = ELF64_ST_INFO(STB_LOCAL, STT_SECTION);
    e.st_shndx = static_cast<uint16_t>(sec_index[s]);
    section_sym[s] = static_cast<uint32_t>(symtab.size());
    symtab.push_back(e);
  }
  // ELF wants local symbols before all others, so the first pass takes the local ones and the
  // second the rest. index_of records where each ended up, for the relocations.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < syms_.size(); ++i) {
      const Symbol& y = syms_[i];
      const bool local = y.section >= 0 && !y.global;
      if (local != (pass == 0)) continue;
      Elf64_Sym e{};
      e.st_name = static_cast<uint32_t>(strtab.size());
      strtab += y.name;
      strtab.push_back('\0');
      e.st_info = ELF64_ST_INFO(local ? STB_LOCAL : STB_GLOBAL, STT_NOTYPE);
      if (y.section >= 0) {
        e.st_shndx = static_cast<uint16_t>(sec_index[static_cast<int>(y.section)]);
        e.st_value = static_cast<uint64_t>(addr_of(y));
      } else {
        e.st_shndx = SHN_UNDEF;
      }
      index_of[i] = static_cast<uint32_t>(symtab.size());
      symtab.push_back(e);
    }
  }
  // One past the last local symbol, which is what sh_info of the symbol table must hold.
  uint32_t first_global = 1;
  for (size_t i = 1; i < symtab.size(); ++i)
    if (ELF64_ST_BIND(symtab[i].st_info) == STB_LOCAL) first_global = static_cast<uint32_t>(i + 1);

  std::string rela_body[2];
  for (int s = 0; s < 2; ++s) {
    for (const Rel& r : rels[s]) {
      Elf64_Rela e{};
      e.r_offset = r.offset;
      // Undoes the -1 - s encoding for section symbols. This has to wait until the symbol table is
      // laid out, as only then are the indices known.
      const uint32_t si = r.sym >= 0 ? index_of[static_cast<size_t>(r.sym)] : section_sym[-1 - r.sym];
      e.r_info = ELF64_R_INFO(static_cast<uint64_t>(si), r.type);
      e.r_addend = r.addend;
      put(rela_body[s], e);
    }
  }

  // Section header names.
  std::string shstr(1, '\0');
  auto name = [&](const char* s) {
    const uint32_t at = static_cast<uint32_t>(shstr.size());
    shstr += s;
    shstr.push_back('\0');
    return at;
  };
  std::vector<Elf64_Shdr> sh(static_cast<size_t>(sh_count));
  elf.clear();
  elf.reserve(body[0].size() + body[1].size() + rela_body[0].size() + rela_body[1].size() +
              symtab.size() * sizeof(Elf64_Sym) + strtab.size() + 1024);
  // Space for the file header, filled in at the end when the offset of the section headers is
  // known.
  elf.append(sizeof(Elf64_Ehdr), '\0');
  // Appends the contents of a section at an aligned offset and records offset and size in its
  // header; the other header fields are left to the caller.
  auto place = [&](int idx, const std::string& data, size_t align) {
    align_to(elf, align);
    sh[static_cast<size_t>(idx)].sh_offset = elf.size();
    sh[static_cast<size_t>(idx)].sh_size = data.size();
    elf += data;
  };
  {
    Elf64_Shdr& t = sh[static_cast<size_t>(sh_text)];
    t.sh_name = name(".text");
    t.sh_type = SHT_PROGBITS;
    t.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
    t.sh_addralign = uint64_t{1} << sect[kText].align_log2;
    place(sh_text, body[kText], 1);
  }
  {
    Elf64_Shdr& d = sh[static_cast<size_t>(sh_data)];
    d.sh_name = name(".data");
    d.sh_type = SHT_PROGBITS;
    d.sh_flags = SHF_ALLOC | SHF_WRITE;
    d.sh_addralign = uint64_t{1} << sect[kData].align_log2;
    place(sh_data, body[kData], static_cast<size_t>(d.sh_addralign));
  }
  {
    Elf64_Shdr& b = sh[static_cast<size_t>(sh_bss)];
    b.sh_name = name(".bss");
    b.sh_type = SHT_NOBITS;
    b.sh_flags = SHF_ALLOC | SHF_WRITE;
    b.sh_addralign = 1;
    // Takes no room in the file; the offset is only nominal.
    b.sh_offset = elf.size();
  }
  {
    // The code needs no executable stack.
    Elf64_Shdr& g = sh[static_cast<size_t>(sh_note)];
    g.sh_name = name(".note.GNU-stack");
    g.sh_type = SHT_PROGBITS;
    g.sh_addralign = 1;
    g.sh_offset = elf.size();
  }
  {
    Elf64_Shdr& y = sh[static_cast<size_t>(sh_symtab)];
    y.sh_name = name(".symtab");
    y.sh_type = SHT_SYMTAB;
    y.sh_link = static_cast<uint32_t>(sh_strtab);
    y.sh_info = first_global;
    y.sh_addralign = 8;
    y.sh_entsize = sizeof(Elf64_Sym);
    std::string data(reinterpret_cast<const char*>(symtab.data()), symtab.size() * sizeof(Elf64_Sym));
    place(sh_symtab, data, 8);
  }
  {
    Elf64_Shdr& s = sh[static_cast<size_t>(sh_strtab)];
    s.sh_name = name(".strtab");
    s.sh_type = SHT_STRTAB;
    s.sh_addralign = 1;
    place(sh_strtab, strtab, 1);
  }
  // Their contents come after the string table although their numbers follow their sections: the
  // order in the file is independent of the order of the headers.
  for (int s = 0; s < 2; ++s) {
    const int idx = s == kText ? sh_rela_text : sh_rela_data;
    if (idx == 0) continue;
    Elf64_Shdr& r = sh[static_cast<size_t>(idx)];
    r.sh_name = name(s == kText ? ".rela.text" : ".rela.data");
    r.sh_type = SHT_RELA;
    r.sh_flags = SHF_INFO_LINK;
    r.sh_link = static_cast<uint32_t>(sh_symtab);
    // The section the relocations apply to, as SHF_INFO_LINK announces; sh_link names the symbol
    // table their indices refer to.
    r.sh_info = static_cast<uint32_t>(sec_index[s]);
    r.sh_addralign = 8;
    r.sh_entsize = sizeof(Elf64_Rela);
    place(idx, rela_body[s], 8);
  }
  {
    Elf64_Shdr& s = sh[static_cast<size_t>(sh_shstrtab)];
    // This last name must be added before place() copies shstr, or the table would lack it.
    s.sh_name = name(".shstrtab");
    s.sh_type = SHT_STRTAB;
    s.sh_addralign = 1;
    place(sh_shstrtab, shstr, 1);
  }
  align_to(elf, 8);
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_ident[EI_OSABI] = ELFOSABI_NONE;
  h.e_type = ET_REL;
  h.e_machine = EM_X86_64;
  h.e_version = EV_CURRENT;
  h.e_shoff = elf.size();
  h.e_ehsize = sizeof(Elf64_Ehdr);
  h.e_shentsize = sizeof(Elf64_Shdr);
  h.e_shnum = static_cast<uint16_t>(sh_count);
  h.e_shstrndx = static_cast<uint16_t>(sh_shstrtab);
  // Overwrites the zero bytes reserved at the front; the section headers then go exactly at
  // e_shoff, so nothing may be appended between setting it and the line below.
  std::memcpy(elf.data(), &h, sizeof h);
  elf.append(reinterpret_cast<const char*>(sh.data()), sh.size() * sizeof(Elf64_Shdr));
  return true;
}

}  // namespace kobasm
