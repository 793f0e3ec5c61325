/*
 * Builds machine-wide paths under a root taken from TROVANIX_ROOT, or "/" when it is unset or
 * empty, and finds the running executable's folder.
 */
#include "platform/Root.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

std::string RootDir() {
  const char* root = std::getenv("TROVANIX_ROOT");
  std::string r = (root && *root) ? root : "/";
  if (r.back() != '/') r += '/';
  return r;
}

std::string MachinePath(const std::string& relative) {
  std::string rel = relative;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return RootDir() + rel;
}

std::string CommonAppDataFolder() { return MachinePath("var/lib/"); }

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string exe(buf.data(), static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace platform
