// Lexer benchmark (a program, not a test): generates a 100,000-line source
// of typical statements, declarations, constants and comments, then reads it
// through the compiler's source reader and lexer with the default listing
// device (the ring buffer) and prints the lines per second.
//
// usage: lex_bench [--generate FILE] [FILE]
//   --generate FILE   only write the generated source to FILE
//   FILE              lex this source instead of a generated one
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kobart.h"
#include "parts.h"

namespace {

constexpr int kLines = 100000;

std::string generate() {
  std::string s;
  s.reserve(kLines * 48);
  char line[160];
  for (int i = 0; i < kLines; ++i) {
    switch (i % 8) {
      case 0: std::snprintf(line, sizeof line, "proc Procedure_%d;\t\\\\ entry %d\r\n", i, i); break;
      case 1: std::snprintf(line, sizeof line, "int Counter%d, Limit(10, 20), Flags;\r\n", i); break;
      case 2: std::snprintf(line, sizeof line, "begin Counter%d:= Counter%d + $1F_FF * %%1010 - 3.25E1;\r\n", i, i); break;
      case 3: std::snprintf(line, sizeof line, "  if Limit(I, J) >= 1_000 then [X:= X << 2; Y:= Y ->> 1]\r\n"); break;
      case 4: std::snprintf(line, sizeof line, "  else Z:= ^A + %d; \\ bracketed \\ W:= W/3\r\n", i); break;
      case 5: std::snprintf(line, sizeof line, "  for I:= 0 to 99 do while J <= I do J:= J + 0.125;\r\n"); break;
      case 6: std::snprintf(line, sizeof line, "  repeat Flags:= Flags xor true until Flags = false\r\n"); break;
      default: std::snprintf(line, sizeof line, "end; \\\\ of Procedure_%d\r\n", i - 7); break;
    }
    s += line;
  }
  return s;
}

bool write_text(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
    if (!write_text(argv[2], generate())) {
      std::fprintf(stderr, "lex_bench: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::string path;
  char tmpl[] = "/tmp/lex_bench_XXXXXX";
  bool generated = argc < 2;
  if (generated) {
    int fd = mkstemp(tmpl);
    if (fd < 0) return 1;
    close(fd);
    path = tmpl;
    if (!write_text(tmpl, generate())) return 1;
  } else {
    path = argv[1];
  }

  rt::init_for_tests("");
  static kob::Ctx c;
  kob::reset_state(c);
  c.ps.level = 0;
  c.drv.out_dev = 7;
  c.drv.list_dev = 8;
  rt::open_out(8);
  int64_t handle = rt::file_open(path.c_str(), 0);
  c.rd.in_handle = handle;
  rt::attach(handle, 'I');
  rt::open_in(3);

  auto start = std::chrono::steady_clock::now();
  kob::read_char(c);
  int64_t tokens = 0;
  int64_t lines = 0;
  for (;;) {
    kob::next_token(c);
    if (c.lex.tok_class == 0 && c.lex.tok_code == kob::T_EOF) break;
    ++tokens;
  }
  auto stop = std::chrono::steady_clock::now();
  rt::file_close(handle);
  FILE* f = std::fopen(path.c_str(), "rb");
  for (int ch; f != nullptr && (ch = std::fgetc(f)) != EOF;)
    if (ch == '\n') ++lines;
  if (f != nullptr) std::fclose(f);
  if (generated) std::remove(path.c_str());

  double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("%lld lines, %lld tokens in %.3f s: %.0f lines/s, %.0f tokens/s\n",
              static_cast<long long>(lines), static_cast<long long>(tokens), seconds,
              lines / seconds, tokens / seconds);
  return 0;
}
