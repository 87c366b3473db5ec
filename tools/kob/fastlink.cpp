// The quick link: see fastlink.h.
#include "fastlink.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

// Builds an executable from relocatable objects by filling in a linked template instead of running
// the linker for each program. make_template has the assembler and ld.bfd produce the template,
// with a code and a data section reserved at fixed addresses at the end of the loaded image.
// quick_link places the objects' sections at those addresses, resolves names among the objects and
// the template, applies the relocations and writes the result with the rest of the template around
// it. Both run read_template, so the layout that the copying relies on is checked at each use. An
// input outside the supported forms is refused with false; `why` is not set on each of these
// paths.
extern char** environ;

namespace kob {
namespace {

// Where the program's code and data go: below 2 GiB (the code uses 32-bit
// absolute addresses), far above the run-time library.
constexpr uint64_t kCodeAddr = 0x10000000;
// The gap above kCodeAddr, 0x8000000 bytes or 128 MiB, is the room for code. Both addresses are
// repeated in the linker options in make_template and have to change together.
constexpr uint64_t kDataAddr = 0x18000000;
// Both reserved addresses are multiples of this. ELF wants a segment's file offset and address to
// agree modulo its alignment, so the segments' file offsets must be multiples too.
constexpr uint64_t kPage = 0x1000;
// The two names are written out again in kAnchor and in the linker options.
constexpr const char* kCodeSection = ".kob.code";
constexpr const char* kDataSection = ".kob.data";

// The anchor object: PROGRAM at the start of the code section, room in the
// data section; both reserved for the program.
const char* kAnchor =
    "\t.section .kob.code,\"ax\",@progbits\n"
    "\t.globl PROGRAM\n"
    "PROGRAM:\n"
    "\t.fill 16,1,0xcc\n"
    "\t.section .kob.data,\"aw\",@progbits\n"
    "\t.fill 16,1,0\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n";

// A read-only view of a whole file that is unmapped with the object. The string views taken from
// it die with it, and a copy would unmap the same range a second time, so it is kept in place and
// passed by reference.
struct Mapped {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // An empty file is refused here because mmap does not accept a length of 0.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      close(fd);
      return false;
    }
    n = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (m == MAP_FAILED) return false;
    p = static_cast<const uint8_t*>(m);
    return true;
  }
  ~Mapped() {
    if (p) munmap(const_cast<uint8_t*>(p), n);
  }
};

// Reads a structure at any offset of the file, or returns false if it does not fit. Copying it out
// avoids reading through a pointer that may not be aligned for T.
template <typename T>
bool get(const Mapped& m, uint64_t off, T& v) {
  // Subtracts instead of adding off and the size, which could wrap for a huge offset. With n = 100
  // and off = 96 an 8-byte value is refused, as 100 - 96 is only 4.
  if (off > m.n || m.n - off < sizeof(T)) return false;
  std::memcpy(&v, m.p + off, sizeof(T));
  return true;
}

// Written without off + size for the same reason as in get: the sum of two values from the file
// could wrap.
bool in_file(const Mapped& m, uint64_t off, uint64_t size) { return off <= m.n && size <= m.n - off; }

// Looks up a name in a string table. A bad offset or table gives an empty view, and the length is
// limited to the table, so a name without its closing zero ends there. The view points into the
// mapping.
std::string_view str(const Mapped& m, const Elf64_Shdr& strtab, uint32_t at) {
  if (at >= strtab.sh_size || !in_file(m, strtab.sh_offset, strtab.sh_size)) return {};
  const char* s = reinterpret_cast<const char*>(m.p + strtab.sh_offset + at);
  const size_t max = strtab.sh_size - at;
  return std::string_view(s, strnlen(s, max));
}

// Accepts 64-bit little-endian x86-64 ELF files with a section table and a valid index for the
// section names, so callers may use e_shstrndx on sh without testing it again.
bool read_headers(const Mapped& m, Elf64_Ehdr& eh, std::vector<Elf64_Shdr>& sh) {
  if (!get(m, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_X86_64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum)
    return false;
  sh.resize(eh.e_shnum);
  for (size_t i = 0; i < sh.size(); ++i)
    if (!get(m, eh.e_shoff + i * sizeof(Elf64_Shdr), sh[i])) return false;
  return true;
}

// The template's layout, as quick_link needs it.
struct Template {
  Elf64_Ehdr eh;
  std::vector<Elf64_Phdr> ph;
  std::vector<Elf64_Shdr> sh;
  // Indices into ph and sh. 0 doubles as the start value, so read_template compares the addresses
  // again after its search.
  size_t code_ph = 0, data_ph = 0, code_sh = 0, data_sh = 0;
  uint64_t tail = 0;  // where the non-allocated sections after the data begin
  std::unordered_map<std::string_view, uint64_t> defined;  // global symbols
  // Used as a set; only the presence of a name matters. Both maps hold views into the mapped
  // template, so the Mapped must outlive this object.
  std::unordered_map<std::string_view, bool> imported;     // undefined ones
};

// Fills t and proves the layout that quick_link depends on. It is run on a fresh template before
// that is kept, and again each time one is used.
bool read_template(const Mapped& m, Template& t, std::string& why) {
  if (!read_headers(m, t.eh, t.sh) || t.eh.e_type != ET_EXEC || t.eh.e_phentsize != sizeof(Elf64_Phdr)) {
    why = "not an executable of this machine";
    return false;
  }
  t.ph.resize(t.eh.e_phnum);
  for (size_t i = 0; i < t.ph.size(); ++i)
    if (!get(m, t.eh.e_phoff + i * sizeof(Elf64_Phdr), t.ph[i])) return false;
  const Elf64_Shdr& names = t.sh[t.eh.e_shstrndx];
  bool code = false, data = false;
  for (size_t i = 0; i < t.sh.size(); ++i) {
    const std::string_view n = str(m, names, t.sh[i].sh_name);
    if (n == kCodeSection) code = true, t.code_sh = i;
    if (n == kDataSection) data = true, t.data_sh = i;
  }
  if (!code || !data) {
    why = "no reserved sections";
    return false;
  }
  const Elf64_Shdr &cs = t.sh[t.code_sh], &ds = t.sh[t.data_sh];
  // Each reserved section alone in the last two loaded segments, with
  // nothing loaded after them in the file.
  size_t last = 0, loads = 0;
  // Finds the reserved segments by address and remembers the last loaded one, which has to be the
  // data segment.
  for (size_t i = 0; i < t.ph.size(); ++i) {
    if (t.ph[i].p_type != PT_LOAD) continue;
    ++loads;
    if (t.ph[i].p_vaddr == kCodeAddr) t.code_ph = i;
    if (t.ph[i].p_vaddr == kDataAddr) t.data_ph = i;
    last = i;
  }
  const Elf64_Phdr &cp = t.ph[t.code_ph], &dp = t.ph[t.data_ph];
  // At least three loaded segments means there is something besides the two reserved ones.
  // Comparing p_vaddr again catches a segment that was not found, whose index is still 0. Offsets
  // and sizes must equal those of the sections, so that replacing a section's bytes replaces the
  // segment's whole content.
  if (loads < 3 || cs.sh_addr != kCodeAddr || ds.sh_addr != kDataAddr || cp.p_vaddr != kCodeAddr ||
      dp.p_vaddr != kDataAddr || t.data_ph != last || t.code_ph + 1 != t.data_ph ||
      cp.p_offset != cs.sh_offset || dp.p_offset != ds.sh_offset || cp.p_filesz != cs.sh_size ||
      dp.p_filesz != ds.sh_size || cp.p_align != kPage || dp.p_align != kPage ||
      cs.sh_offset % kPage != 0 || ds.sh_offset % kPage != 0 || ds.sh_offset < cs.sh_offset) {
    why = "the reserved segments are not laid out as expected";
    return false;
  }
  // From here on the file is copied unchanged and only moved, so nothing behind this point may be
  // loaded into memory.
  t.tail = ds.sh_offset + ds.sh_size;
  for (size_t i = 0; i < t.sh.size(); ++i) {
    if (i == t.code_sh || i == t.data_sh || t.sh[i].sh_type == SHT_NULL) continue;
    // Judged by place in the file, not by index. A loaded section behind the code would be moved
    // without its segment, and one between the reserved sections would be lost when they are
    // replaced.
    const bool after = t.sh[i].sh_offset >= cs.sh_offset;
    if (after && (t.sh[i].sh_flags & SHF_ALLOC)) {
      why = "a loaded section after the reserved ones";
      return false;
    }
    if (after && t.sh[i].sh_offset < t.tail) {
      why = "a section between the reserved ones";
      return false;
    }
  }
  // The section headers move with the tail, and the program headers must lie in the part before
  // the code, which keeps its offsets.
  if (t.eh.e_shoff < t.tail || t.eh.e_phoff >= cs.sh_offset) {
    why = "headers after the reserved sections";
    return false;
  }
  // The template's own symbols: what the program may use.
  for (const Elf64_Shdr& s : t.sh) {
    // Reads the full symbol table. A template without one defines no PROGRAM and is refused by the
    // check below.
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= t.sh.size() || s.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr& strs = t.sh[s.sh_link];
    for (uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym y;
      if (!get(m, s.sh_offset + k * sizeof(Elf64_Sym), y)) return false;
      const int bind = ELF64_ST_BIND(y.st_info);
      // Local names are not visible to other objects and so cannot be used by the program.
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      const std::string_view n = str(m, strs, y.st_name);
      if (n.empty()) continue;
      if (y.st_shndx == SHN_UNDEF)
        t.imported[n] = true;
      else
        t.defined[n] = y.st_value;
    }
  }
  // The start of the code will hold a jump to the program's own PROGRAM, so what the template
  // linked against PROGRAM must point exactly there.
  if (t.defined.find("PROGRAM") == t.defined.end() || t.defined["PROGRAM"] != kCodeAddr) {
    why = "PROGRAM is not at the start of the code";
    return false;
  }
  return true;
}

// One input object.
struct Input {
  Mapped m;
  Elf64_Ehdr eh;
  std::vector<Elf64_Shdr> sh;
  size_t text = 0, data = 0, symtab = 0;  // section indices (0 = none)
  uint64_t text_addr = 0, data_addr = 0;
  // Indexed like the symbol table. Entry 0, the null symbol, stays 0, which suits relocations that
  // name no symbol.
  std::vector<uint64_t> value;  // per symbol: its address, once resolved
};

// Maps an object and notes its .text, .data and symbol table. It refuses what the simple layout
// has no place for, such as a non-empty read-only data or .bss section.
bool read_input(const std::string& path, Input& in, std::string& why) {
  if (!in.m.open(path) || !read_headers(in.m, in.eh, in.sh) || in.eh.e_type != ET_REL) {
    why = path + " is not a relocatable object of this machine";
    return false;
  }
  const Elf64_Shdr& names = in.sh[in.eh.e_shstrndx];
  // Starts at 1 because section 0 is the null entry, which also frees index 0 to mean "none".
  for (size_t i = 1; i < in.sh.size(); ++i) {
    const Elf64_Shdr& s = in.sh[i];
    const std::string_view n = str(in.m, names, s.sh_name);
    if (s.sh_type == SHT_SYMTAB) {
      if (in.symtab || s.sh_entsize != sizeof(Elf64_Sym) || s.sh_link >= in.sh.size()) return false;
      in.symtab = i;
    } else if (n == ".text" && s.sh_type == SHT_PROGBITS) {
      in.text = i;
    } else if (n == ".data" && s.sh_type == SHT_PROGBITS) {
      in.data = i;
    } else if (s.sh_flags & SHF_ALLOC) {
      // Assemblers write an empty .bss even when it is not used, so a loaded section of size 0 is
      // let through.
      if (s.sh_size != 0 || s.sh_type == SHT_GROUP) {
        why = path + " has a section " + std::string(n);
        return false;
      }
    } else if (s.sh_type == SHT_RELA) {
      if (s.sh_info != in.text && s.sh_info != in.data && s.sh_info >= in.sh.size()) return false;
    } else if (s.sh_type == SHT_REL || s.sh_type == SHT_GROUP) {
      // Only relocations with their own addend are applied later; the REL form keeps it in the
      // section's bytes. Choosing among section groups is left to the linker.
      return false;
    }
  }
  // Checked once here, so quick_link can copy the sections without testing their range again.
  for (size_t i : {in.text, in.data})
    if (i && (!in_file(in.m, in.sh[i].sh_offset, in.sh[i].sh_size) || in.sh[i].sh_addralign > kPage))
      return false;
  return in.symtab != 0;
}

// Rounds v up to a multiple of a: 0x4234 with 0x1000 gives 0x5000. An alignment of 0 or 1 means no
// constraint in ELF and returns v, which also avoids dividing by 0.
uint64_t align_up(uint64_t v, uint64_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

// Runs a tool found on PATH with its output discarded and returns the raw wait status, or -1 if it
// could not be started or waited for. Only 0 means success; a non-zero exit and death by a signal
// both give other values.
int spawn_wait(const std::vector<std::string>& args, const std::string& in_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in_path.empty()) posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable strings, so the pointers are taken from a copy that lives until the call
  // returns.
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Writes the whole of data or returns false. write may take only part of it, so the loop goes on
// from done, and an interrupted call is repeated.
bool write_file(const std::string& path, const std::string& data, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  // close comes first so that it runs even after a failed write; its own error counts too, since
  // some file systems report a lost write only then.
  return close(fd) == 0 && ok;
}

}  // namespace

// Links the anchor object by the caller's recipe, in which obj_mark and out_mark stand for the
// object and the output file. The result is made as "template.new" and takes its final name only
// after read_template has accepted it, so a failed attempt leaves an earlier template in place.
bool make_template(const std::vector<std::string>& recipe, const std::string& out_mark,
                   const std::string& obj_mark, const std::string& dir, std::string& tmpl,
                   std::string& why) {
  const std::string src = dir + "/anchor.s", obj = dir + "/anchor.o";
  tmpl = dir + "/template";
  if (!write_file(src, kAnchor, 0600)) return false;
  int st = spawn_wait({"as", "--64", "-o", obj, src}, "");
  if (st != 0) {
    why = "cannot assemble the template's anchor";
    return false;
  }
  // ld.bfd lays the reserved sections out in segments of their own.
  std::vector<std::string> args = {"ld.bfd", "--section-start=.kob.code=0x10000000",
                                   "--section-start=.kob.data=0x18000000"};
  for (const std::string& a : recipe) args.push_back(a == obj_mark ? obj : a == out_mark ? tmpl + ".new" : a);
  st = spawn_wait(args, "");
  if (st != 0) {
    unlink((tmpl + ".new").c_str());
    why = "cannot link the template";
    return false;
  }
  Mapped m;
  Template t;
  if (!m.open(tmpl + ".new") || !read_template(m, t, why) || rename((tmpl + ".new").c_str(), tmpl.c_str()) != 0) {
    unlink((tmpl + ".new").c_str());
    // Some checks return false without a reason, and a failed rename gives none either.
    if (why.empty()) why = "cannot keep the template";
    return false;
  }
  unlink(src.c_str());
  unlink(obj.c_str());
  return true;
}

// Works in memory until the image is complete: layout, symbols, relocation, then the headers.
// `out` is touched only at the end, so a refusal on the way leaves it as it was.
bool quick_link(const std::string& tmpl, const std::vector<std::string>& objs, const std::string& out,
                std::string& why) {
  // Declared before t, so it is destroyed after it; t's symbol names are views into this mapping.
  Mapped tm;
  Template t;
  if (!tm.open(tmpl) || !read_template(tm, t, why)) return false;
  // Given its full size at once because an Input must not be moved to new storage: it owns a
  // mapping, and the names collected below point into it.
  std::vector<Input> in(objs.size());
  for (size_t i = 0; i < objs.size(); ++i)
    if (!read_input(objs[i], in[i], why)) return false;

  // Layout: a jump to PROGRAM, then each object's code; each one's data.
  uint64_t code = kCodeAddr + 16, data = kDataAddr;
  // Gives each section the next address that fits its alignment. If the first object has 0x25
  // bytes of code it takes 0x10000010 to 0x10000035, and a second one aligned to 16 starts at
  // 0x10000040.
  for (Input& x : in) {
    if (x.text) {
      code = align_up(code, x.sh[x.text].sh_addralign);
      x.text_addr = code;
      code += x.sh[x.text].sh_size;
    }
    if (x.data) {
      data = align_up(data, x.sh[x.data].sh_addralign);
      x.data_addr = data;
      data += x.sh[x.data].sh_size;
    }
  }
  if (data < kDataAddr + 16) data = kDataAddr + 16;  // never an empty segment
  // Code must not run into the data, and the data must end below 2 GiB so that its addresses also
  // fit signed 32-bit fields.
  if (code > kDataAddr || data > 0x7fff0000) {
    why = "the program is too large for the template";
    return false;
  }

  // Symbols: the objects' globals, then the template's.
  std::unordered_map<std::string_view, uint64_t> globals;
  for (Input& x : in) {
    const Elf64_Shdr& ss = x.sh[x.symtab];
    const Elf64_Shdr& strs = x.sh[ss.sh_link];
    const uint64_t count = ss.sh_size / sizeof(Elf64_Sym);
    x.value.assign(count, 0);
    for (uint64_t k = 1; k < count; ++k) {
      Elf64_Sym y;
      if (!get(x.m, ss.sh_offset + k * sizeof(Elf64_Sym), y)) return false;
      const int bind = ELF64_ST_BIND(y.st_info);
      // Undefined names wait for the second pass, because an object further on may define them.
      if (y.st_shndx == SHN_UNDEF) continue;
      uint64_t v;
      // In a relocatable object a symbol's value is an offset into its section: offset 0x20 in a
      // .text placed at 0x10000010 becomes 0x10000030.
      if (y.st_shndx == x.text && x.text) v = x.text_addr + y.st_value;
      else if (y.st_shndx == x.data && x.data) v = x.data_addr + y.st_value;
      else if (y.st_shndx == SHN_ABS) v = y.st_value;
      else if (y.st_shndx < x.sh.size() && !(x.sh[y.st_shndx].sh_flags & SHF_ALLOC)) continue;
      else return false;  // common, or in a section not laid out
      x.value[k] = v;
      // Local symbols got their address above for this object's own relocations, but must not
      // enter the shared table, where equal local names would collide.
      if (bind == STB_LOCAL) continue;
      // Weak symbols would need rules for choosing between definitions, so they are refused.
      if (bind != STB_GLOBAL) return false;
      const std::string_view n = str(x.m, strs, y.st_name);
      // A name defined twice, or one the library imports from the system,
      // is for the linker to judge.
      if (n.empty() || !globals.emplace(n, v).second || t.imported.count(n) ||
          (n != "PROGRAM" && t.defined.count(n))) {
        why = "the name " + std::string(n) + " needs the linker";
        return false;
      }
    }
  }
  const auto program = globals.find("PROGRAM");
  if (program == globals.end()) {
    why = "no PROGRAM";
    return false;
  }
  // The objects' names come before the template's. The template is linked at fixed addresses, so
  // its symbol values can be used as they are.
  for (Input& x : in) {
    const Elf64_Shdr& ss = x.sh[x.symtab];
    const Elf64_Shdr& strs = x.sh[ss.sh_link];
    for (uint64_t k = 1; k < x.value.size(); ++k) {
      Elf64_Sym y;
      if (!get(x.m, ss.sh_offset + k * sizeof(Elf64_Sym), y)) return false;
      if (y.st_shndx != SHN_UNDEF) continue;
      const std::string_view n = str(x.m, strs, y.st_name);
      auto g = globals.find(n);
      if (g != globals.end()) {
        x.value[k] = g->second;
        continue;
      }
      auto d = t.defined.find(n);
      if (d == t.defined.end() || n == "PROGRAM") {
        why = "undefined " + std::string(n);
        return false;
      }
      x.value[k] = d->second;
    }
  }

  // The program's code and data, relocated.
  std::string code_bytes(code - kCodeAddr, '\0'), data_bytes(data - kDataAddr, '\0');
  // A 5-byte jump whose distance counts from the instruction's end. With PROGRAM at 0x10000010 it
  // is 0x10000010 - 0x10000005 = 11, which skips the 11 filler bytes up to address 16.
  code_bytes[0] = static_cast<char>(0xE9);  // JMP PROGRAM
  const int32_t jump = static_cast<int32_t>(program->second - (kCodeAddr + 5));
  std::memcpy(&code_bytes[1], &jump, 4);
  std::memset(&code_bytes[5], 0xCC, 11);
  for (Input& x : in) {
    for (size_t part = 0; part < 2; ++part) {
      // Part 0 is the code and part 1 the data; index 0 means that the object has no such section.
      const size_t si = part == 0 ? x.text : x.data;
      if (!si) continue;
      const Elf64_Shdr& s = x.sh[si];
      const uint64_t base = part == 0 ? x.text_addr : x.data_addr;
      std::string& buf = part == 0 ? code_bytes : data_bytes;
      const uint64_t at = base - (part == 0 ? kCodeAddr : kDataAddr);
      std::memcpy(&buf[at], x.m.p + s.sh_offset, s.sh_size);
      for (const Elf64_Shdr& r : x.sh) {
        // sh_info names the section a table patches. Tables for sections that are not copied, such
        // as debugging data, are passed over.
        if (r.sh_type != SHT_RELA || r.sh_info != si) continue;
        if (r.sh_link != x.symtab || r.sh_entsize != sizeof(Elf64_Rela) ||
            !in_file(x.m, r.sh_offset, r.sh_size))
          return false;
        for (uint64_t k = 0; k < r.sh_size / sizeof(Elf64_Rela); ++k) {
          Elf64_Rela e;
          std::memcpy(&e, x.m.p + r.sh_offset + k * sizeof e, sizeof e);
          const uint64_t symi = ELF64_R_SYM(e.r_info);
          const uint32_t type = ELF64_R_TYPE(e.r_info);
          if (symi >= x.value.size() || e.r_offset > s.sh_size) return false;
          const int64_t S = static_cast<int64_t>(x.value[symi]), A = e.r_addend;
          // S, A and P are the symbol's address, the addend and the address of the patched field.
          // For a call with its field at 0x10000011, S = 0x10000100 and A = -4, the PC32 value is
          // 0xEB; added to the next instruction's address, 0x10000015, it gives the target.
          const int64_t P = static_cast<int64_t>(base + e.r_offset);
          int64_t v;
          int bytes;
          switch (type) {
            case R_X86_64_64: v = S + A, bytes = 8; break;
            case R_X86_64_32:
              v = S + A, bytes = 4;
              // The processor extends this field with zeros, the 32S form with its sign, so the
              // two have different ranges. A value outside would be cut short and reach another
              // address.
              if (v < 0 || v > UINT32_MAX) return false;
              break;
            case R_X86_64_32S:
              v = S + A, bytes = 4;
              if (v < INT32_MIN || v > INT32_MAX) return false;
              break;
            case R_X86_64_PC32:
            case R_X86_64_PLT32:
              // PLT32 can be treated like PC32: each target has a fixed address by now, so no jump
              // table entry is needed.
              v = S + A - P, bytes = 4;
              if (v < INT32_MIN || v > INT32_MAX) return false;
              break;
            case R_X86_64_16:
              v = S + A, bytes = 2;
              // Takes signed and unsigned values alike, as -1 and 65535 store the same two bytes.
              // The 8-bit form below does the same.
              if (v < INT16_MIN || v > UINT16_MAX) return false;
              break;
            case R_X86_64_8:
              v = S + A, bytes = 1;
              if (v < INT8_MIN || v > UINT8_MAX) return false;
              break;
            default:
              why = "a relocation of type " + std::to_string(type);
              return false;
          }
          if (e.r_offset + static_cast<uint64_t>(bytes) > s.sh_size) return false;
          // The machine is little-endian, so the first bytes of v are its low ones and a shorter
          // field takes just those.
          std::memcpy(&buf[at + e.r_offset], &v, static_cast<size_t>(bytes));
        }
      }
    }
  }

  // The template with the two segments filled in; what follows them in the
  // file moves by whole pages, so every alignment in it holds.
  const Elf64_Shdr& cs = t.sh[t.code_sh];
  const uint64_t data_off = align_up(cs.sh_offset + code_bytes.size(), kPage);
  // Keeps the tail's offset within its page. With code at file offset 0x3000 and 0x1234 bytes
  // long, data_off is 0x5000; 0x20 bytes of data end at 0x5020, so a tail once at 0x4010 goes to
  // 0x6010 and shift is 0x2000.
  const uint64_t tail_off = align_up(data_off + data_bytes.size(), kPage) + t.tail % kPage;
  const int64_t shift = static_cast<int64_t>(tail_off) - static_cast<int64_t>(t.tail);
  std::string exe;
  exe.reserve(tail_off + (tm.n - t.tail));
  // The part before the code is copied unchanged, so the file offsets of the template's other
  // segments stay valid.
  exe.append(reinterpret_cast<const char*>(tm.p), cs.sh_offset);
  exe += code_bytes;
  exe.resize(data_off, '\0');
  exe += data_bytes;
  exe.resize(tail_off, '\0');
  exe.append(reinterpret_cast<const char*>(tm.p) + t.tail, tm.n - t.tail);
  Elf64_Ehdr eh = t.eh;
  eh.e_shoff = static_cast<uint64_t>(static_cast<int64_t>(eh.e_shoff) + shift);
  std::memcpy(&exe[0], &eh, sizeof eh);
  Elf64_Phdr cp = t.ph[t.code_ph], dp = t.ph[t.data_ph];
  // Equal file and memory sizes, as nothing is left for the loader to fill with zeros. The code's
  // file offset stays as it was, so only the data segment gets a new one.
  cp.p_filesz = cp.p_memsz = code_bytes.size();
  dp.p_offset = data_off;
  dp.p_filesz = dp.p_memsz = data_bytes.size();
  std::memcpy(&exe[eh.e_phoff + t.code_ph * sizeof(Elf64_Phdr)], &cp, sizeof cp);
  std::memcpy(&exe[eh.e_phoff + t.data_ph * sizeof(Elf64_Phdr)], &dp, sizeof dp);
  for (size_t i = 0; i < t.sh.size(); ++i) {
    Elf64_Shdr s = t.sh[i];
    if (i == t.code_sh) {
      s.sh_size = code_bytes.size();
    } else if (i == t.data_sh) {
      s.sh_offset = data_off;
      s.sh_size = data_bytes.size();
    } else if (s.sh_type != SHT_NULL && s.sh_offset >= t.tail) {
      // Sections before the reserved ones keep their offset; those in the tail follow it.
      s.sh_offset = static_cast<uint64_t>(static_cast<int64_t>(s.sh_offset) + shift);
    }
    std::memcpy(&exe[eh.e_shoff + i * sizeof(Elf64_Shdr)], &s, sizeof s);
  }
  // umask can only be read by setting it, so it is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // An existing special file (/dev/null, a FIFO) is written into: renaming
  // over it would put a plain file in its place.
  struct stat ost;
  if (stat(out.c_str(), &ost) == 0 && !S_ISREG(ost.st_mode)) {
    if (write_file(out, exe, 0777 & ~mask)) return true;
    why = std::string("cannot write ") + out;
    return false;
  }
  // Placed beside `out` so that both are on the same file system, which rename requires. Until the
  // rename, `out` keeps its old content, and a failed write costs only the temporary file.
  const std::string tmp = out + ".kob-link";
  if (!write_file(tmp, exe, 0777 & ~mask) || rename(tmp.c_str(), out.c_str()) != 0) {
    unlink(tmp.c_str());
    why = std::string("cannot write ") + out;
    return false;
  }
  return true;
}

}  // namespace kob
