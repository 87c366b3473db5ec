// The print spooler is CUPS.  libcups is loaded with dlopen when the first
// job starts, never linked: programs (and koba) run on machines without it,
// where every printer write then fails.  Each job is one connection to the
// scheduler with one raw document.  No wait on the scheduler is unbounded,
// so a program never hangs on a printer: a scheduler that is not there
// refuses at once, one that stops answering is given up after a few seconds.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devices/printer.h"

namespace rt::detail {

const char* g_cups_library = "libcups.so.2";

namespace {

// libcups' records are opaque here, its enumerations plain ints (their
// values are those of the HTTP and IPP protocols).
using Http = void;
using Ipp = void;
using IppAttribute = void;
constexpr int kHttpContinue = 100;  // http_status_t: the request may go on
constexpr int kIppOkLast = 0xFF;    // ipp_status_t: 0-0xFF are successes
constexpr int kAnyFamily = 0;       // AF_UNSPEC
constexpr int kUriCodingAll = 0x0F;
constexpr int kOpCreateJob = 0x0005;
constexpr int kTagOperation = 0x01, kTagInteger = 0x21, kTagName = 0x42, kTagUri = 0x45;

// A refused connection fails at once; these bound the waits for a
// scheduler that is reachable but does not answer.
constexpr int kConnectMs = 2000;
constexpr double kReplySeconds = 5.0;

using PasswordFn = const char* (*)(const char*, Http*, const char*, const char*, void*);
using TimeoutFn = int (*)(Http*, void*);

struct Api {
  Http* (*httpConnect2)(const char*, int, void*, int, int, int, int, int*);
  void (*httpSetTimeout)(Http*, double, TimeoutFn, void*);
  void (*httpClose)(Http*);
  int (*httpFlushWrite)(Http*);
  int (*httpGetFd)(Http*);
  const char* (*cupsServer)();
  int (*ippPort)();
  int (*cupsEncryption)();
  void (*cupsSetPasswordCB2)(PasswordFn, void*);
  int (*httpAssembleURIf)(int, char*, int, const char*, const char*, const char*, int,
                          const char*, ...);
  const char* (*cupsUser)();
  Ipp* (*ippNewRequest)(int);
  IppAttribute* (*ippAddString)(Ipp*, int, int, const char*, const char*, const char*);
  Ipp* (*cupsDoRequest)(Http*, Ipp*, const char*);
  IppAttribute* (*ippFindAttribute)(Ipp*, const char*, int);
  int (*ippGetInteger)(IppAttribute*, int);
  void (*ippDelete)(Ipp*);
  int (*cupsStartDocument)(Http*, const char*, int, const char*, const char*, int);
  int (*cupsWriteRequestData)(Http*, const char*, size_t);
  int (*cupsFinishDocument)(Http*, const char*);
  int (*cupsCancelJob2)(Http*, const char*, int, int);
};

enum class Load { kUntried, kReady, kMissing };
Load g_load = Load::kUntried;
Api g_api;

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

// No prompt for a password on the program's terminal: a destination that
// wants one cannot be printed to.
const char* no_password(const char*, Http*, const char*, const char*, void*) { return nullptr; }

// Called when the scheduler has not answered for kReplySeconds: stop
// waiting.
int give_up(Http*, void*) { return 0; }

// Loads libcups once; a machine without it stays without it.
const Api* api() {
  if (g_load == Load::kUntried) {
    g_load = Load::kMissing;
    void* lib = dlopen(g_cups_library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    Api& a = g_api;
    const bool all =
        bind(lib, "httpConnect2", a.httpConnect2) && bind(lib, "httpSetTimeout", a.httpSetTimeout) &&
        bind(lib, "httpClose", a.httpClose) && bind(lib, "httpFlushWrite", a.httpFlushWrite) &&
        bind(lib, "httpGetFd", a.httpGetFd) && bind(lib, "cupsServer", a.cupsServer) &&
        bind(lib, "ippPort", a.ippPort) && bind(lib, "cupsEncryption", a.cupsEncryption) &&
        bind(lib, "cupsSetPasswordCB2", a.cupsSetPasswordCB2) &&
        bind(lib, "httpAssembleURIf", a.httpAssembleURIf) && bind(lib, "cupsUser", a.cupsUser) &&
        bind(lib, "ippNewRequest", a.ippNewRequest) && bind(lib, "ippAddString", a.ippAddString) &&
        bind(lib, "cupsDoRequest", a.cupsDoRequest) &&
        bind(lib, "ippFindAttribute", a.ippFindAttribute) &&
        bind(lib, "ippGetInteger", a.ippGetInteger) && bind(lib, "ippDelete", a.ippDelete) &&
        bind(lib, "cupsStartDocument", a.cupsStartDocument) &&
        bind(lib, "cupsWriteRequestData", a.cupsWriteRequestData) &&
        bind(lib, "cupsFinishDocument", a.cupsFinishDocument) &&
        bind(lib, "cupsCancelJob2", a.cupsCancelJob2);
    if (!all) {
      dlclose(lib);
      return nullptr;
    }
    a.cupsSetPasswordCB2(no_password, nullptr);
    g_load = Load::kReady;
  }
  return g_load == Load::kReady ? &g_api : nullptr;
}

// libcups writes to its socket with send() and no flag against SIGPIPE: a
// scheduler that went away would end the program by the signal.  The
// signal is blocked for each call, and one raised meanwhile taken back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    was_pending_ = pending();
  }
  ~SigpipeBlock() {
    if (!was_pending_ && pending()) {
      const timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

constexpr size_t kNameSize = 128;  // CUPS queue names have at most 127 bytes

struct Connection {
  Http* http = nullptr;
  int job = 0;          // the scheduler's job id once created
  bool broken = false;  // a send failed: the document cannot be completed
  char dest[kNameSize] = {};
};

// The destination: KOB_PRINTER, or the default.  A name no CUPS queue can
// have (blanks, control characters, / \ ? ' " #, too long) fails here
// instead of reaching the scheduler as part of a request path.
bool destination(char (&out)[kNameSize]) {
  const char* env = std::getenv("KOB_PRINTER");
  const char* name = env != nullptr && *env != 0 ? env : kDefaultPrinter;
  const size_t n = std::strlen(name);
  if (n >= kNameSize) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c <= ' ' || c == 127 || std::strchr("/\\?'\"#", c) != nullptr) return false;
  }
  std::memcpy(out, name, n + 1);
  return true;
}

// The scheduler closed the connection (stopped, restarted): the next send
// must fail, not vanish into the socket's buffer.  A reply waiting to be
// read is libcups' business.
bool peer_gone(int fd) {
  if (fd < 0) return true;
  for (;;) {
    char c;
    const ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return false;
    if (r == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

void* cups_open() {
  const Api* a = api();
  if (a == nullptr) return nullptr;
  Connection c;
  if (!destination(c.dest)) return nullptr;
  SigpipeBlock guard;
  c.http = a->httpConnect2(a->cupsServer(), a->ippPort(), nullptr, kAnyFamily, a->cupsEncryption(),
                           1, kConnectMs, nullptr);
  if (c.http == nullptr) return nullptr;
  a->httpSetTimeout(c.http, kReplySeconds, give_up, nullptr);
  auto* conn = new (std::nothrow) Connection(c);
  if (conn == nullptr) a->httpClose(c.http);
  return conn;
}

// The job, created on this connection alone.  (libcups' own cupsCreateJob
// first looks the destination up over connections of its own, whose waits
// are not bounded.)
int create_job(const Connection& c) {
  const Api& a = g_api;
  char uri[kNameSize * 3 + 64];
  char resource[kNameSize + 16];
  if (a.httpAssembleURIf(kUriCodingAll, uri, sizeof uri, "ipp", nullptr, "localhost", a.ippPort(),
                         "/printers/%s", c.dest) < 0)
    return 0;
  std::snprintf(resource, sizeof resource, "/printers/%s", c.dest);
  Ipp* request = a.ippNewRequest(kOpCreateJob);
  if (request == nullptr) return 0;
  a.ippAddString(request, kTagOperation, kTagUri, "printer-uri", nullptr, uri);
  a.ippAddString(request, kTagOperation, kTagName, "requesting-user-name", nullptr, a.cupsUser());
  a.ippAddString(request, kTagOperation, kTagName, "job-name", nullptr, kDocumentName);
  Ipp* response = a.cupsDoRequest(c.http, request, resource);  // frees the request
  if (response == nullptr) return 0;
  IppAttribute* id = a.ippFindAttribute(response, "job-id", kTagInteger);
  const int job = id != nullptr ? a.ippGetInteger(id, 0) : 0;
  a.ippDelete(response);
  return job;
}

bool cups_start(void* p) {
  auto* c = static_cast<Connection*>(p);
  SigpipeBlock guard;
  c->job = create_job(*c);
  if (c->job <= 0) return false;
  if (g_api.cupsStartDocument(c->http, c->dest, c->job, kDocumentName, kRawFormat, 1) ==
      kHttpContinue)
    return true;
  // A job without a document would wait at the scheduler for one.
  g_api.cupsCancelJob2(c->http, c->dest, c->job, 0);
  return false;
}

// Every send is flushed: the bytes are at the scheduler when it returns,
// and a scheduler that has gone shows at the send that follows.
int64_t cups_send(void* p, const uint8_t* buf, int64_t n) {
  auto* c = static_cast<Connection*>(p);
  if (c->broken || n < 0) return -1;
  SigpipeBlock guard;
  if (peer_gone(g_api.httpGetFd(c->http)) ||
      g_api.cupsWriteRequestData(c->http, reinterpret_cast<const char*>(buf),
                                 static_cast<size_t>(n)) != kHttpContinue ||
      g_api.httpFlushWrite(c->http) < 0) {
    c->broken = true;
    return -1;
  }
  return n;
}

bool cups_end(void* p) {
  auto* c = static_cast<Connection*>(p);
  if (c->broken) return false;
  SigpipeBlock guard;
  const int status = g_api.cupsFinishDocument(c->http, c->dest);
  return status >= 0 && status <= kIppOkLast;
}

void cups_close(void* p) {
  auto* c = static_cast<Connection*>(p);
  {
    SigpipeBlock guard;
    g_api.httpClose(c->http);
  }
  delete c;
}

}  // namespace

// Constant-initialised: usable before any static initialiser has run.
Spooler g_spooler = {cups_open, cups_start, cups_send, cups_end, cups_close};

}  // namespace rt::detail
