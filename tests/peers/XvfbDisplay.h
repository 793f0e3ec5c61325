#pragma once
#include <string>

#include "peers/Process.h"

namespace peers {

// A private X display (Xvfb) that admits only clients holding its cookie,
// as an SSH X11 forwarding reaches a server: DISPLAY plus an xauth file.
class XvfbDisplay {
 public:
  // Starts Xvfb on a free display number, with a fresh MIT-MAGIC-COOKIE-1 in
  // `dir`/xauthority and no TCP listener.
  bool Start(const std::string& dir);
  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // The xauth file holding the cookie, for XAUTHORITY.
  const std::string& authFile() const { return authFile_; }

 private:
  Process process_;
  std::string display_;
  std::string authFile_;
  std::string why_;
};

}  // namespace peers
