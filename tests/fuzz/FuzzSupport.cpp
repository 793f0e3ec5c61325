/*
 * Gives the fuzz targets their shared pieces. One scratch folder per process is made on first use
 * and removed at exit, and sorted listings and tree removal work below it. App moves its data
 * folder into that scratch folder and swaps the database opener for one that always fails.
 * ScriptServer listens on a kernel-chosen loopback port, and each Serve() starts a thread that
 * accepts one connection and plays the session's turns. It paces each turn by the client's next
 * command or by the calling thread falling asleep again, read from /proc, and Finish() stops and
 * joins that thread before the next Serve().
 */
#include "FuzzSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/PulledEmailsDb.h"

namespace fuzz {
namespace {

// How long the server waits in one poll before it looks at its stop flag.
constexpr int kPollMs = 50;

// Stays empty until ScratchFolder() creates the folder, so RemoveScratch does nothing if no folder
// was ever made.
std::string& ScratchPath() {
  static std::string path;
  return path;
}

bool Keep() {
  const char* keep = std::getenv("TROVANIX_FUZZ_KEEP");
  return keep && *keep == '1';
}

// lstat does not follow a symbolic link, so a link is unlinked and its target is left alone; a
// directory is emptied through EmptyFolder first because rmdir only removes empty ones. Failures
// are ignored.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    EmptyFolder(path);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void RemoveScratch() {
  if (!ScratchPath().empty()) RemoveTree(ScratchPath());
}

// mkdtemp replaces the six X's inside the string's own buffer, so the returned pattern is the name
// of the new folder.
std::string MakeFolder(const std::string& parent, const char* prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(&pattern[0])) Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

}  // namespace

// Made once per process, and later calls return the same path; /dev/shm is used only when it is
// writable.
const std::string& ScratchFolder() {
  if (ScratchPath().empty()) {
    std::string parent = "/dev/shm";
    if (::access(parent.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      parent = tmp && *tmp ? tmp : "/tmp";
    }
    ScratchPath() = MakeFolder(parent, "trovanix-fuzz-");
    // TROVANIX_FUZZ_KEEP=1 keeps it, with the files and logs of the last
    // input, to look at when a run of one input needs explaining.
    if (Keep())
      std::fprintf(stderr, "fuzz scratch folder kept: %s\n", ScratchPath().c_str());
    else
      std::atexit(RemoveScratch);
  }
  return ScratchPath();
}

void EmptyFolder(const std::string& folder) {
  for (const std::string& name : Names(folder)) RemoveTree(folder + "/" + name);
}

// A folder that cannot be opened yields no names; sorting keeps listings and the order of removal
// the same from run to run.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path + ": " + std::strerror(errno));
  // Skipping fwrite for size 0 lets an empty input produce an empty file without touching `data`.
  if (size && std::fwrite(data, 1, size, f) != size) Fail("cannot write " + path);
  std::fclose(f);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Each App gets its own "data-" folder; the installed opener returns no connection together with
// an error, and the destructor removes that opener again.
App::App(bool quiet) {
  m_strDataFolder = MakeFolder(ScratchFolder(), "data-") + "/";
  if (quiet && !Keep()) m_Config.m_OldLogFormatOn = 0;
  SetDbOpenerForTest([](const DbSettings&, DbError* error) {
    if (error) *error = DbError{0, "08001", "no database in a fuzz run"};
    return DbConnectionPtr();
  });
}

App::~App() { SetDbOpenerForTest(nullptr); }

ScriptServer::ScriptServer() {
  // A client that honours a proxy setting must come here directly.
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free port, and getsockname reads
  // back which one.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 8) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Fail(std::string("loopback server: ") + std::strerror(errno));
  port_ = ntohs(address.sin_port);
}

ScriptServer::~ScriptServer() {
  Finish();
  if (listen_ >= 0) ::close(listen_);
}

// Finish() comes first so that at most one session thread runs. client_ records the calling
// thread, which ClientSleeps watches, so Serve() must be called on the thread that then runs the
// client.
void ScriptServer::Serve(Session session) {
  Finish();
  stop_ = false;
  client_ = static_cast<int>(::gettid());
  thread_ = std::thread(&ScriptServer::Run, this, std::move(session));
}

// Sets stop_ before joining so that Run's poll, receive and send loops return within about
// kPollMs.
void ScriptServer::Finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // A client that connected after the server gave up must not meet the
  // next session.
  const int flags = ::fcntl(listen_, F_GETFL);
  ::fcntl(listen_, F_SETFL, flags | O_NONBLOCK);
  for (int fd; (fd = ::accept(listen_, nullptr, nullptr)) >= 0;) ::close(fd);
  ::fcntl(listen_, F_SETFL, flags);
}

// Turns are the pieces between separators: "A|~|B|~|" gives "A", "B" and "", and an input without
// a separator, even an empty one, gives one turn.
Session Session::Split(const std::string& input, bool smtp) {
  Session session;
  session.smtp = smtp;
  const std::string separator = kSeparator;
  size_t start = 0;
  for (;;) {
    const size_t at = input.find(separator, start);
    session.turns.push_back(input.substr(start, at == std::string::npos ? at : at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return session;
}

namespace {

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; on EAGAIN it waits up to
// kPollMs for room, then checks stop again.
bool SendAll(int fd, const std::string& text, const std::atomic<bool>& stop) {
  size_t sent = 0;
  while (sent < text.size()) {
    if (stop) return false;
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd w{fd, POLLOUT, 0};
      ::poll(&w, 1, kPollMs);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Scans the thread's status for its State and its voluntary context switches; the count is
// returned only when the state is 'S'.
long ScriptServer::ClientSleeps() const {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", client_);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  bool asleep = false;
  long switches = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "State:", 6) == 0) {
      const char* state = line + 6;
      while (*state == ' ' || *state == '\t') ++state;
      asleep = *state == 'S';
    }
    if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) switches = std::atol(line + 24);
  }
  std::fclose(f);
  return asleep ? switches : -1;
}

// Reads until the client has sent `end` (consumed from `pending`), waits
// for the server (asleep again after `since` sleeps), or has closed (false).
bool ScriptServer::AwaitCommand(int fd, std::string& pending, const std::string& end,
                                long since) const {
  // With 100 µs steps, kQuietMs of 100 gives up after 1000 empty steps; the socket is
  // non-blocking, so recv never holds the loop.
  constexpr int kStepUs = 100;
  for (int waitedUs = 0;;) {
    const size_t at = pending.find(end);
    if (at != std::string::npos) {
      pending.erase(0, at + end.size());
      return true;
    }
    if (stop_) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    // A count above `since` means the client went to sleep again after the last turn was sent, so
    // it is waiting for the server.
    if (ClientSleeps() > since) return true;
    if (waitedUs >= Session::kQuietMs * 1000) return true;
    ::usleep(kStepUs);
    waitedUs += kStepUs;
  }
}

void ScriptServer::Run(Session session) {
  pollfd p{listen_, POLLIN, 0};
  while (!stop_ && ::poll(&p, 1, kPollMs) == 0) {
  }
  // A connection that was already pending is still served even when stop_ was set during the wait.
  if (stop_ && !(p.revents & POLLIN)) return;
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  std::string pending;
  bool data = false;
  long since = -1;
  for (size_t i = 0; i < session.turns.size(); ++i) {
    if (i > 0 && !AwaitCommand(fd, pending, data ? "\r\n.\r\n" : "\n", since)) break;
    const std::string& turn = session.turns[i];
    // Counted before the turn goes out: the client may wake, read it and
    // sleep again before the count could be read afterwards. After an
    // empty turn the client still waits.
    const long sleeps = ClientSleeps();
    // An empty turn does not wake the client, so `since` is one lower. For example, with 7 sleeps,
    // since = 6, and a client still asleep reads as 7 > 6, so the next turn goes out at once.
    since = turn.empty() ? sleeps - 1 : sleeps;
    if (!SendAll(fd, turn, stop_)) break;
    // After an SMTP reply that starts with "354", the next wait is for the data terminator CRLF
    // "." CRLF instead of a newline.
    data = session.smtp && turn.compare(0, 3, "354") == 0;
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    if (stop_) break;
    pollfd r{fd, POLLIN, 0};
    ::poll(&r, 1, kPollMs);
  }
  ::close(fd);
}

}  // namespace fuzz
