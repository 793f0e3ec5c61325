#include "platform/DurableWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/FileOps.h"
#include "platform/TempFile.h"

namespace platform {
namespace {

DurableFileGroup::SyncFunction g_sync = nullptr;

int Sync(int fd) {
  if (g_sync) return g_sync(fd);
  return ::fsync(fd) == 0 ? 0 : errno;
}

// A new temporary file "<folder><prefix>XXXXXX" in `fd`, held under the
// writer's lock until it is closed, so that the clean-up of another run
// leaves it alone; `temp` gets its name. 0 or an errno value.
int CreateTempFile(const std::string& folder, const std::string& prefix, UniqueFd& fd,
                   std::string& temp) {
  const std::string name = folder + prefix + "XXXXXX";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd.reset(::mkostemp(buf.data(), O_CLOEXEC));
    if (!fd.ok()) return errno;
    const int held = HoldNewFile(fd.get());
    if (held == EAGAIN) continue;
    if (held) {
      fd.reset();
      ::unlink(buf.data());
      return held;
    }
    temp.assign(buf.data());
    return 0;
  }
  fd.reset();
  return EAGAIN;
}

}  // namespace

int WriteNewFile(const std::string& folder, const std::string& prefix, const std::string& path,
                 const std::string& data) {
  std::string temp;
  UniqueFd fd;
  if (const int created = CreateTempFile(folder, prefix, fd, temp)) return created;
  int err = WriteAll(fd.get(), data.data(), data.size());
  if (!err) err = Sync(fd.get());
  // The writer's lock goes with the descriptor, which is closed only after
  // the move: until then a clean-up must take the file for a live one.
  if (!err) err = MoveNoReplace(temp, path);
  if (err) ::unlink(temp.c_str());
  const int closed = fd.Close();
  if (!err && closed) {
    ::unlink(path.c_str());
    err = closed;
  }
  return err;
}

void RemoveTempFiles(const std::string& folder, const std::string& prefix) {
  RemoveFilesBeside(folder + prefix, [](const std::string&) { return true; });
}

DurableFileGroup::DurableFileGroup(std::string folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

DurableFileGroup::~DurableFileGroup() { Discard(); }

void DurableFileGroup::SetSyncFunction(SyncFunction sync) { g_sync = sync; }

int DurableFileGroup::Add(const std::string& path, const std::string& data) {
  File file;
  file.path = path;
  if (const int created = CreateTempFile(folder_, prefix_, file.fd, file.temp)) return created;
  const int err = WriteAll(file.fd.get(), data.data(), data.size());
  if (err) {
    ::unlink(file.temp.c_str());
    file.fd.reset();
    return err;
  }
  // The disk works on this file while the next one arrives.
  StartWriteback(file.fd.get());
  bytes_ += static_cast<long long>(data.size());
  files_.push_back(std::move(file));
  return 0;
}

bool DurableFileGroup::Holds(const std::string& path) const {
  for (const File& file : files_)
    if (file.path == path) return true;
  return false;
}

std::vector<int> DurableFileGroup::Commit() {
  std::vector<int> results;
  bool moved = false;
  for (File& file : files_) {
    int err = Sync(file.fd.get());
    if (!err) err = MoveNoReplaceUnsynced(file.temp, file.path);
    if (err) ::unlink(file.temp.c_str());
    const int closed = file.fd.Close();
    if (!err && closed) {
      ::unlink(file.path.c_str());
      err = closed;
    }
    if (!err) moved = true;
    results.push_back(err);
  }
  if (moved) {
    int err = 0;
    {
      UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      err = dir.ok() ? Sync(dir.get()) : errno;
    }
    // A name that may not survive a power failure must not stand for a
    // stored file: the caller keeps its data elsewhere instead.
    if (err) {
      for (size_t i = 0; i < files_.size(); ++i) {
        if (results[i] == 0) ::unlink(files_[i].path.c_str());
        results[i] = err;
      }
    }
  }
  files_.clear();
  bytes_ = 0;
  return results;
}

void DurableFileGroup::Discard() {
  for (File& file : files_) {
    ::unlink(file.temp.c_str());
    file.fd.reset();
  }
  files_.clear();
  bytes_ = 0;
}

ScopedSyncFunction::ScopedSyncFunction(DurableFileGroup::SyncFunction sync) : previous_(g_sync) {
  g_sync = sync;
}

ScopedSyncFunction::~ScopedSyncFunction() { g_sync = previous_; }

}  // namespace platform
