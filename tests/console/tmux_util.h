// Programs in a real terminal: a private tmux server (its own socket in a
// scratch folder, a fixed window size, no status line) runs one program in
// its only pane; the test types keys with send-keys and reads the screen,
// colours included, with capture-pane.  Every wait polls the screen with a
// bounded timeout; the server is killed at the end.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace tmuxtest {

// Runs argv (found on PATH), returns its standard output; `status` gets
// the exit status (-1 when it could not run).
inline std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
  const kobtest::RunResult r = kobtest::run(argv);
  if (status != nullptr) *status = r.status;
  return r.out;
}

using kobtest::read_file;

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One cell of the captured screen: its character (UTF-8) and colours as
// the terminal's colour numbers (0-7, 8-15 bright; -1 the default).
struct Cell {
  std::string ch = " ";
  int fg = -1, bg = -1;
  bool reverse = false;
};

// The screen as capture-pane -e writes it, cell by cell.
class Screen {
 public:
  explicit Screen(const std::string& captured) {
    std::vector<Cell> row;
    Cell pen;
    for (size_t i = 0; i < captured.size();) {
      const auto b = static_cast<unsigned char>(captured[i]);
      if (b == '\n') {
        rows_.push_back(row);
        row.clear();
        ++i;
      } else if (b == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
        size_t j = i + 2;
        std::vector<int> ps{0};
        while (j < captured.size() && (isdigit(static_cast<unsigned char>(captured[j])) || captured[j] == ';')) {
          if (captured[j] == ';') {
            ps.push_back(0);
          } else {
            ps.back() = ps.back() * 10 + (captured[j] - '0');
          }
          ++j;
        }
        if (j < captured.size() && captured[j] == 'm') sgr(pen, ps);
        i = j + 1;
      } else {
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Cell c = pen;
        c.ch = captured.substr(i, len);
        row.push_back(c);
        i += len;
      }
    }
    if (!row.empty()) rows_.push_back(row);
  }
  Cell at(int col, int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return Cell();
    const auto& r = rows_[static_cast<size_t>(row)];
    return col >= 0 && col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)] : Cell();
  }
  std::string text(int col, int row, int count) const {
    std::string s;
    for (int i = 0; i < count; ++i) s += at(col + i, row).ch;
    return s;
  }

 private:
  static void sgr(Cell& pen, const std::vector<int>& ps) {
    for (size_t k = 0; k < ps.size(); ++k) {
      const int p = ps[k];
      if (p == 0) {
        pen = Cell();
      } else if (p == 7) {
        pen.reverse = true;
      } else if (p == 27) {
        pen.reverse = false;
      } else if (p >= 30 && p <= 37) {
        pen.fg = p - 30;
      } else if (p >= 90 && p <= 97) {
        pen.fg = p - 90 + 8;
      } else if (p == 39) {
        pen.fg = -1;
      } else if (p >= 40 && p <= 47) {
        pen.bg = p - 40;
      } else if (p >= 100 && p <= 107) {
        pen.bg = p - 100 + 8;
      } else if (p == 49) {
        pen.bg = -1;
      } else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
        (p == 38 ? pen.fg : pen.bg) = ps[k + 2];
        k += 2;
      }
    }
  }
  std::vector<std::vector<Cell>> rows_;
};

// The terminal colour number of PC colour n (0-15).
inline int pc_colour(int n) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[n & 7] + (n & 8);
}

class Tmux {
 public:
  Tmux(int cols, int rows) : cols_(cols), rows_(rows) {
    scratch_.write("tmux.conf", "set -g status off\nset -g history-limit 200\n");
    // A UTF-8 locale for the server and the pane; not inside another tmux.
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("TMUX");
  }
  ~Tmux() {
    if (started_) tmux({"kill-server"});
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  const std::string& dir() const { return dir_; }

  // Starts `program` with `args` in a shell that keeps the terminal's
  // settings from before and after it (files "before" and "after") and
  // shows its exit status as "[exit=N]".
  bool start(const std::string& program, const std::vector<std::string>& args = {}) {
    std::string cmd = quoted(program);
    for (const auto& a : args) cmd += " " + quoted(a);
    // A Ctrl-C for the program must not end the shell around it (a trap
    // with a command, unlike an ignored signal, is not inherited).
    scratch_.write("run.sh", "trap : INT\n"
                             "stty -g > " + quoted(dir_ + "/before") + "\n" +
                             cmd + "\n"
                             "echo \"[exit=$?]\"\n"
                             "stty -g > " + quoted(dir_ + "/after") + "\n"
                             "exec sleep 100000\n");
    int st;
    tmux({"new-session", "-d", "-s", "kob", "-x", std::to_string(cols_), "-y",
          std::to_string(rows_), "exec /bin/sh " + quoted(dir_ + "/run.sh")},
         &st);
    started_ = true;
    return st == 0;
  }

  std::string tmux(std::vector<std::string> args, int* status = nullptr) const {
    std::vector<std::string> argv = {"tmux", "-S", dir_ + "/sock", "-f", dir_ + "/tmux.conf", "-u"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, status);
  }

  // The screen's text; -J joins the rows the terminal wrapped.
  std::string text() const { return tmux({"capture-pane", "-p", "-J", "-t", "kob"}); }
  // The screen's text row by row.
  std::string rows() const { return tmux({"capture-pane", "-p", "-t", "kob"}); }
  Screen screen() const { return Screen(tmux({"capture-pane", "-p", "-e", "-N", "-t", "kob"})); }
  // A pane format such as #{cursor_flag}.
  std::string info(const std::string& format) const {
    std::string s = tmux({"display-message", "-p", "-t", "kob", format});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "kob"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Resizes the window and waits until the pane's terminal itself has the
  // new size (tmux may pass a resize on a little later), which is when the
  // program is sent SIGWINCH.
  bool resize(int cols, int rows) const {
    tmux({"resize-window", "-t", "kob", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    const std::string tty = info("#{pane_tty}");
    return poll(
        [&] {
          const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
          if (fd < 0) return false;
          struct winsize ws = {};
          const bool ok = ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col == cols && ws.ws_row == rows;
          close(fd);
          return ok;
        },
        20000);
  }

  // Polls until `what` shows on the screen (or, with a format, until the
  // pane format gives it); false after the time is up.
  bool wait_for(const std::string& what, int ms = 20000) const {
    return poll([&] { return text().find(what) != std::string::npos; }, ms);
  }
  bool wait_info(const std::string& format, const std::string& want, int ms = 20000) const {
    return poll([&] { return info(format) == want; }, ms);
  }
  // The program's exit status once it has ended, -1 if it does not end.
  int exit_status(int ms = 20000) const {
    if (!wait_for("[exit=", ms)) return -1;
    const std::string t = text();
    return std::atoi(t.c_str() + t.find("[exit=") + 6);
  }
  // The terminal's settings are those from before the program ran.
  bool settings_restored() const {
    const std::string before = read_file(dir_ + "/before"), after = read_file(dir_ + "/after");
    return !before.empty() && before == after;
  }

 private:
  template <typename F>
  static bool poll(F done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  kobtest::Scratch scratch_{"tmux"};
  std::string dir_ = scratch_.path();
  int cols_, rows_;
  bool started_ = false;
};

// Builds a KOB program with `kob build` in a scratch folder (the source is
// copied there, with codes.kob); returns the executable's path, or "" with
// a test failure.
inline std::string build_program(const std::string& source, const std::string& work) {
  const std::string name = source.substr(source.find_last_of('/') + 1);
  const std::string stem = name.substr(0, name.find('.'));
  kobtest::write_file(work + "/" + name, kobtest::read_file(source));
  kobtest::write_file(work + "/codes.kob", kobtest::read_file(KOB_CODES));
  const kobtest::Built b = kobtest::kob_build(work, {name}, stem);
  EXPECT_TRUE(b.ok()) << b.log;
  return b.exe;
}

}  // namespace tmuxtest
