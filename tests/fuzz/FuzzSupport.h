#pragma once
// What the libFuzzer targets of tests/fuzz share: a scratch folder, an
// application object with its data folder there, and a loopback server that
// plays a fuzz input to a client as what a server says, turn by turn.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigApp.h"

namespace fuzz {

// A folder of this process below /dev/shm (so that the fsyncs of the code
// under test cost nothing), else below TMPDIR or /tmp; removed at exit
// unless TROVANIX_FUZZ_KEEP=1.
const std::string& ScratchFolder();

// Removes everything inside `folder` and keeps the folder.
void EmptyFolder(const std::string& folder);
// The names inside `folder`, sorted.
std::vector<std::string> Names(const std::string& folder);
void WriteFile(const std::string& path, const uint8_t* data, size_t size);
inline void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Ends the run as a finding (the fuzzer keeps the input) with a message.
[[noreturn]] void Fail(const std::string& what);

// The application object of a target: its data folder is a folder of its
// own in ScratchFolder(), and no configuration reaches a real database
// (a fuzzed configuration may name any file or server). With `quiet` no log
// file is written (the lines are still made), unless TROVANIX_FUZZ_KEEP=1.
class App : public CConfigApp {
 public:
  explicit App(bool quiet = false);
  ~App() override;
  // The data folder, ending in '/'.
  const std::string& Folder() const { return m_strDataFolder; }
};

// A server's side of one session, in turns: the first turn is sent when a
// client connects, each further one when the client has sent its next
// command line (or, after an SMTP "354" turn, its data up to CRLF "." CRLF),
// or waits for the server: the thread that called Serve() has gone to sleep
// again since the last turn was sent, with no line sent (seen in /proc), or
// kQuietMs have passed. After the last turn the server ends its sending side
// and reads until the client closes.
struct Session {
  static constexpr int kQuietMs = 100;
  // A fuzz input written as turns: they are separated by kSeparator.
  static constexpr const char* kSeparator = "|~|";
  static Session Split(const std::string& input, bool smtp);

  std::vector<std::string> turns;
  bool smtp = false;
};

// One connection at a time on 127.0.0.1, playing a Session. Serve() returns
// at once; Finish() waits for the session to end.
class ScriptServer {
 public:
  ScriptServer();
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  void Serve(Session session);
  void Finish();

 private:
  void Run(Session session);
  // -1 when the client thread is not asleep, else how often it went to sleep.
  long ClientSleeps() const;
  bool AwaitCommand(int fd, std::string& pending, const std::string& end, long since) const;

  int listen_ = -1;
  int client_ = 0;  // thread id of the client
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bytes of a fuzz input as text.
inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
