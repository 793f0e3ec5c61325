/*
 * Starts a private X server for tests. It finds Xvfb and xauth, picks a random display number that
 * seems free, writes a fresh random cookie for it into `dir`/xauthority, then launches Xvfb with
 * that auth file and waits for its socket to appear. Up to five numbers are tried. A launch that
 * fails or never shows its socket moves on to the next number. A missing tool or an xauth failure
 * ends Start at once, and each failure leaves its reason in why_.
 */
#include "peers/XvfbDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "support/TestEnv.h"

namespace peers {

namespace {

// Any kind of entry counts, including a socket or a lock file; a stat failure for any reason reads
// as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Each byte becomes two lowercase hex digits, so 16 bytes make a 32-character cookie; the 3-char
// buffer holds two digits and the terminator.
std::string RandomHex(size_t bytes) {
  std::random_device device;
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < bytes; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(device() & 0xff));
    hex += digits;
  }
  return hex;
}

}  // namespace

bool XvfbDisplay::Start(const std::string& dir) {
  const std::string xvfb = testenv::FindProgram("Xvfb");
  const std::string xauth = testenv::FindProgram("xauth");
  if (xvfb.empty() || xauth.empty()) {
    why_ = "Xvfb or xauth is not installed";
    return false;
  }
  authFile_ = dir + "/xauthority";
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 5; ++attempt) {
    // pick() % 700 is 0..699, so display numbers fall in 200..899.
    const int number = 200 + static_cast<int>(pick() % 700);
    const std::string display = ":" + std::to_string(number);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // A socket or lock file at that number means another server probably owns it, so this attempt
    // is skipped.
    if (Exists(socket) || Exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    ::unlink(authFile_.c_str());
    std::string out;
    // In xauth, "." is the shorthand for MIT-MAGIC-COOKIE-1.
    if (Run({xauth, "-f", authFile_, "add", display, ".", RandomHex(16)}, &out, 10000) != 0) {
      why_ = "xauth failed: " + out;
      return false;
    }
    if (!process_.Start(
            {xvfb, display, "-auth", authFile_, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
            dir + "/xvfb" + std::to_string(number) + ".log"))
      continue;
    // The socket is polled for up to 200 × 50 ms = 10 s, and polling stops early if Xvfb exits.
    for (int i = 0; i < 200 && process_.Running(); ++i) {
      if (Exists(socket)) {
        display_ = display;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server is stopped before the next number is tried, so no stray server stays behind.
    process_.Stop();
  }
  why_ = "Xvfb did not start (see " + dir + "/xvfb*.log)";
  return false;
}

}  // namespace peers
