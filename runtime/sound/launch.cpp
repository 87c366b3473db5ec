// Running another program and waiting for it (28), starting the sound-file
// player without waiting (103), and calling a function of a shared library
// (34).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/rtinternal.h"

#ifndef KOB_INSTALL_BINDIR
#define KOB_INSTALL_BINDIR "/usr/local/bin"
#endif

extern char** environ;

// The call of a library function with the system's convention, written in
// assembly (sound_stubs.S) so that the registers past the four arguments
// are defined: R8 = R9 = 0, two zero words on the stack, AL = 0.
extern "C" int64_t kob_call_native(void* fn, int64_t a1, int64_t a2, int64_t a3, int64_t a4);

namespace rt::detail {

namespace {

// While another program runs on the terminal, Ctrl-C and Ctrl-\ are its
// business: this program ignores them (as a shell does for its children)
// and the child gets them back as they were before.
class ChildSignals {
 public:
  ChildSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &int_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~ChildSignals() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  // Signals the child must find at their default action again.
  void defaults_for_child(sigset_t* set) const {
    sigemptyset(set);
    if (int_.sa_handler != SIG_IGN) sigaddset(set, SIGINT);
    if (quit_.sa_handler != SIG_IGN) sigaddset(set, SIGQUIT);
  }

 private:
  struct sigaction int_ {}, quit_ {};
};

// Reaps one player when it ends, so that no finished player stays behind
// as a zombie while the program runs on.
void* reap(void* arg) {
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void reap_later(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  // The waiting thread takes no signal: they belong to the program's thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

const char* player_install_path() { return KOB_INSTALL_BINDIR "/kobaplay"; }

bool player_argument(const void* name, char* out) {
  const auto* p = static_cast<const uint8_t*>(name);
  size_t n = 0;
  out[n++] = '"';
  for (;; ++p) {
    if (*p == 0) break;
    if (n == kMaxSoundName + 1) return false;
    out[n++] = static_cast<char>(*p & 0x7F);
    if (*p & 0x80) break;
  }
  out[n++] = '"';
  out[n] = 0;
  return true;
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

int64_t run_program(const void* command) {
  char name[256];
  if (!convert_name(command, name)) {
    raise_error(3);
    return -1;
  }
  // The child writes to the same terminal and may read from it: what this
  // program wrote goes out first, input read ahead goes back, and the
  // terminal is in the user's own mode until the child has ended.
  flush_screen();
  give_back_input();
  terminal_restore();
  int64_t result = -1;
  {
    ChildSignals signals;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    signals.defaults_for_child(&defaults);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {name, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, name, nullptr, &attr, argv, environ) == 0) {
      int status = 0;
      pid_t got;
      while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (got == pid) {
        // A child ended by a signal reports 128 + its number, as shells do.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result = static_cast<uint32_t>(code);
      }
    }
    posix_spawnattr_destroy(&attr);
  }
  terminal_raw();
  return result;
}

void play_sound_file(const void* name) {
  char arg[kMaxSoundName + 3];
  if (!player_argument(name, arg)) return;
  // The player is a program of its own: no terminal, none of this
  // program's files, its own process group (Ctrl-C here does not cut the
  // sound short, and it plays on after this program ends).
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char player[] = "kobaplay";
  char* argv[] = {player, arg, nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, player, &files, &attr, argv, environ);
  if (rc == ENOENT || rc == EACCES)
    rc = posix_spawn(&pid, player_install_path(), &files, &attr, argv, environ);
  if (rc == 0) reap_later(pid);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
}

int64_t call_library(const void* library, const void* function, int64_t a1, int64_t a2,
                     int64_t a3, int64_t a4) {
  // A null name would make dlopen hand back the program itself.
  if (library == nullptr || function == nullptr) return 0;
  // Never closed: the library keeps whatever state the function set up.
  void* lib = dlopen(static_cast<const char*>(library), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 0;
  void* fn = dlsym(lib, static_cast<const char*>(function));
  if (fn == nullptr) return 0;
  return kob_call_native(fn, a1, a2, a3, a4);
}

}  // namespace rt
