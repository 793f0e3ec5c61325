// Receives N mails of an account that does not keep its mail from a
// scripted local POP3 server, in one run, and prints the bytes written to
// the record of pending deletions ("DeletionsPending.txt") during that run,
// against what the record holds at its largest.
//
//   bench_record [mails=10000] [mail-bytes=2000]
//
// Written bytes that grow with the square of the mails mean the record is
// written whole for each group of mails.

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "peers/ScriptedPop3.h"
#include "support/TestEnv.h"

namespace {

std::atomic<long long> recordBytes{0};
std::atomic<long long> recordWrites{0};

}  // namespace

// The bench is linked with --wrap=write: every write of the program's own
// code comes here first.
extern "C" ssize_t __real_write(int fd, const void* data, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t count) {
  const ssize_t written = __real_write(fd, data, count);
  if (written <= 0) return written;
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    if (std::strstr(target, "DeletionsPending.txt") != nullptr) {
      recordBytes += written;
      ++recordWrites;
    }
  }
  return written;
}

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int mailBytes = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (mails <= 0 || mailBytes < 100) {
    std::fprintf(stderr, "usage: bench_record [mails] [mail-bytes]\n");
    return 2;
  }

  peers::ScriptedPop3 server;
  std::vector<peers::ScriptedPop3::Mail> box;
  box.reserve(static_cast<size_t>(mails));
  for (int i = 0; i < mails; ++i) {
    std::string text = Format("From: ann@example.org\r\nSubject: mail %d\r\n\r\n", i);
    while (text.size() < static_cast<size_t>(mailBytes)) text += std::string(70, 'x') + "\r\n";
    box.push_back({Format("%08d-%s", i, std::string(24, 'u').c_str()), text});
  }
  server.SetMails(std::move(box));
  // The session does not end well: the record keeps every line, as at its
  // largest.
  server.SetQuit(peers::ScriptedPop3::Quit::kDropped);
  if (!server.Start()) {
    std::fprintf(stderr, "bench_record: cannot start the scripted POP3 server\n");
    return 1;
  }

  testenv::TempDir dir;
  CTrovanixApp app;
  app.m_strDataFolder = dir.path() + "/";
  app.m_Config.m_UseDatabase = 0;
  app.m_Config.m_poptimeout = 60;
  CAccounts* account = app.m_Config.AddAccount("box");
  account->m_POPHOST = "127.0.0.1";
  account->m_PORT = server.port();
  account->m_UID = "u";
  account->m_PWD = "p";

  const auto start = std::chrono::steady_clock::now();
  app.ReceiveAccountMails(*account);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::string record = testenv::ReadFile(dir.path() + "/box/DeletionsPending.txt");
  std::printf("mails received:            %d of %d bytes in %.1f s\n", mails, mailBytes, seconds);
  std::printf("record at its largest:     %zu bytes\n", record.size());
  std::printf("written to the record:     %lld bytes in %lld writes (%.1f times its size)\n",
              recordBytes.load(), recordWrites.load(),
              record.empty() ? 0.0 : static_cast<double>(recordBytes) / record.size());
  return 0;
}
