// Build-time generator of the three code page 437 fonts (8x8, 8x14, 8x16)
// of the graphics text, from the console fonts of Debian's
// console-setup-linux package (see runtime/graphics/FONTS.md).
//
// usage: mkfonts FONT_DIR OUTPUT.cpp
//
// Each code page 437 character is looked up through the Unicode tables of
// the fonts of its height: first the VGA fonts (Uni2, Uni1, then the other
// VGA fonts by name), then every other 8-pixel-wide font of that height.
// A character that no font of that height has is taken from another
// height's result, its rows resampled.  A character found nowhere is an
// error: the tables are never completed by hand.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Unicode of each code page 437 character (the IBM PC glyphs for the
// control codes); 0 is a blank cell.
const char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0};

// Other code points under which fonts keep the same shape.
struct Alias {
  uint8_t cp;
  char32_t u;
};
const Alias kAliases[] = {
    {0x10, 0x25B6}, {0x11, 0x25C0}, {0xE1, 0x03B2}, {0xE6, 0x03BC},
    {0xEE, 0x2208}, {0xF9, 0x00B7}, {0xFF, 0x0020},
};

// Mappings of some fonts that name the wrong shape: the VGA 8x14 fonts that
// have U+207F draw a copyright sign in its place.
struct Denied {
  const char* name_part;
  char32_t u;
};
const Denied kDenied[] = {{"-VGA14.", 0x207F}};

struct Font {
  std::string name;
  int height = 0;
  std::vector<uint8_t> glyphs;       // height bytes per glyph
  std::map<char32_t, size_t> index;  // first glyph of each code point
};

// The decompressed bytes of a .psf.gz file (through gzip, which every
// Debian system has).
bool gunzip(const std::string& path, std::vector<uint8_t>& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>("gzip"), const_cast<char*>("-dc"),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "gzip", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  uint8_t buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Reads a PSF1 or PSF2 font 8 pixels wide with a Unicode table; false for
// anything else (other widths, no table, a damaged file).
bool load_psf(const std::string& path, Font& f) {
  std::vector<uint8_t> d;
  if (!gunzip(path, d)) return false;
  size_t count, size, table;
  bool utf8;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    const int mode = d[2];
    f.height = d[3];
    count = (mode & 1) ? 512 : 256;
    size = static_cast<size_t>(f.height);
    if ((mode & 6) == 0) return false;
    table = 4 + count * size;
    utf8 = false;
    f.glyphs.assign(d.begin() + 4, d.begin() + static_cast<long>(std::min(table, d.size())));
  } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
    const uint32_t header = le32(d, 8), flags = le32(d, 12);
    count = le32(d, 16);
    size = le32(d, 20);
    f.height = static_cast<int>(le32(d, 24));
    if (le32(d, 28) != 8 || size != static_cast<size_t>(f.height) || !(flags & 1)) return false;
    table = header + count * size;
    utf8 = true;
    if (header > d.size()) return false;
    f.glyphs.assign(d.begin() + header, d.begin() + static_cast<long>(std::min(table, d.size())));
  } else {
    return false;
  }
  if (table > d.size() || f.height <= 0) return false;
  // One entry per glyph: code points, then (after a separator) sequences,
  // which are of no use for single characters; the terminator ends it.
  size_t at = table, glyph = 0;
  bool in_seq = false;
  while (glyph < count && at < d.size()) {
    char32_t u;
    if (!utf8) {
      if (at + 1 >= d.size()) break;
      u = d[at] | d[at + 1] << 8;
      at += 2;
      if (u == 0xFFFF) {
        ++glyph;
        in_seq = false;
        continue;
      }
      if (u == 0xFFFE) {
        in_seq = true;
        continue;
      }
    } else {
      const uint8_t b = d[at];
      if (b == 0xFF) {
        ++glyph;
        ++at;
        in_seq = false;
        continue;
      }
      if (b == 0xFE) {
        in_seq = true;
        ++at;
        continue;
      }
      const int more = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      u = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
      ++at;
      for (int i = 0; i < more && at < d.size(); ++i) u = u << 6 | (d[at++] & 0x3F);
    }
    if (!in_seq) f.index.emplace(u, glyph);
  }
  return true;
}

// The fonts of one height in the order they are asked: VGA fonts first
// (Uni2, Uni1, the rest by name), then every other font by name.
std::vector<const Font*> ranked(const std::vector<Font>& all, int height) {
  std::vector<const Font*> out;
  for (const Font& f : all)
    if (f.height == height) out.push_back(&f);
  const std::string vga = "-VGA" + std::to_string(height) + ".";
  auto rank = [&](const Font* f) {
    if (f->name.rfind("Uni2" + vga, 0) == 0) return 0;
    if (f->name.rfind("Uni1" + vga, 0) == 0) return 1;
    return f->name.find(vga) != std::string::npos ? 2 : 3;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Font* a, const Font* b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a->name < b->name;
  });
  return out;
}

struct Result {
  int height;
  std::vector<uint8_t> bytes;    // 256 glyphs
  std::vector<std::string> from;  // where each glyph came from
};

bool denied(const Font& f, char32_t u) {
  for (const Denied& d : kDenied)
    if (d.u == u && f.name.find(d.name_part) != std::string::npos) return true;
  return false;
}

// The first font of the ranking that has the character, under its own code
// point or an alias, gives the glyph.
bool find_glyph(const std::vector<const Font*>& fonts, int cp, Result& r) {
  std::vector<char32_t> want = {kCp437[cp]};
  for (const Alias& a : kAliases)
    if (a.cp == cp) want.push_back(a.u);
  for (const Font* f : fonts) {
    for (char32_t u : want) {
      const auto it = f->index.find(u);
      if (it == f->index.end() || denied(*f, u)) continue;
      const size_t at = it->second * static_cast<size_t>(f->height);
      if (at + static_cast<size_t>(f->height) > f->glyphs.size()) continue;
      // Some fonts list a character they draw as an empty cell.
      const bool empty = std::all_of(f->glyphs.begin() + static_cast<long>(at),
                                     f->glyphs.begin() + static_cast<long>(at) + f->height,
                                     [](uint8_t b) { return b == 0; });
      if (empty && u != 0x0020 && u != 0x00A0) continue;
      std::copy_n(f->glyphs.begin() + static_cast<long>(at), f->height,
                  r.bytes.begin() + static_cast<long>(cp) * r.height);
      char buf[32];
      std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(u));
      r.from[cp] = f->name + buf;
      return true;
    }
  }
  return false;
}

void write_array(FILE* out, const char* name, const Result& r) {
  std::fprintf(out, "alignas(16) extern const uint8_t %s[%zu];\n", name, r.bytes.size());
  std::fprintf(out, "alignas(16) const uint8_t %s[%zu] = {\n", name, r.bytes.size());
  for (int cp = 0; cp < 256; ++cp) {
    std::fprintf(out, "    ");
    for (int row = 0; row < r.height; ++row)
      std::fprintf(out, "0x%02X,", r.bytes[static_cast<size_t>(cp * r.height + row)]);
    std::fprintf(out, "  // %02X %s\n", cp, r.from[cp].c_str());
  }
  std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkfonts FONT_DIR OUTPUT.cpp\n");
    return 2;
  }
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(argv[1], ec)) {
    const std::string p = e.path().string();
    if (p.size() > 7 && p.compare(p.size() - 7, 7, ".psf.gz") == 0) paths.push_back(p);
  }
  if (ec || paths.empty()) {
    std::fprintf(stderr, "mkfonts: no console fonts in %s (install console-setup-linux)\n",
                 argv[1]);
    return 1;
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Font> fonts;
  for (const std::string& p : paths) {
    Font f;
    f.name = std::filesystem::path(p).filename().string();
    if (load_psf(p, f) && (f.height == 8 || f.height == 14 || f.height == 16))
      fonts.push_back(std::move(f));
  }
  const int kHeights[3] = {8, 14, 16};
  Result res[3];
  std::vector<int> missing[3];
  for (int k = 0; k < 3; ++k) {
    res[k].height = kHeights[k];
    res[k].bytes.assign(static_cast<size_t>(256 * kHeights[k]), 0);
    res[k].from.assign(256, "");
    const auto order = ranked(fonts, kHeights[k]);
    for (int cp = 0; cp < 256; ++cp)
      if (!find_glyph(order, cp, res[k])) missing[k].push_back(cp);
  }
  // What a height lacks comes from the nearest other height that has it,
  // each row taken from the source row at the same relative place.
  const int kDonors[3][2] = {{2, 1}, {2, 0}, {1, 0}};
  for (int k = 0; k < 3; ++k) {
    for (int cp : missing[k]) {
      bool done = false;
      for (int donor : kDonors[k]) {
        if (std::find(missing[donor].begin(), missing[donor].end(), cp) != missing[donor].end())
          continue;
        const int h = kHeights[k], hs = kHeights[donor];
        for (int row = 0; row < h; ++row)
          res[k].bytes[static_cast<size_t>(cp * h + row)] =
              res[donor].bytes[static_cast<size_t>(cp * hs + (2 * row + 1) * hs / (2 * h))];
        res[k].from[cp] = "rows of the 8x" + std::to_string(hs) + " glyph";
        done = true;
        break;
      }
      if (!done) {
        std::fprintf(stderr, "mkfonts: no font has character %02X (U+%04X) at any height\n", cp,
                     static_cast<unsigned>(kCp437[cp]));
        return 1;
      }
    }
  }
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out,
               "// Generated at build time by runtime/graphics/fontgen/mkfonts.cpp from the\n"
               "// console fonts of console-setup-linux; see runtime/graphics/FONTS.md.\n"
               "#include <cstdint>\n\nnamespace rt::gfx {\n\n");
  write_array(out, "kFont8x8", res[0]);
  write_array(out, "kFont8x14", res[1]);
  write_array(out, "kFont8x16", res[2]);
  std::fprintf(out, "}  // namespace rt::gfx\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
