#pragma once
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// Tests stop or fail changes to the file system: `probe` is asked before
// each one made through this layer with the operation ("create", "rename",
// "remove", "rmdir", "mkdir", "sync", "syncdir"; the ZIP writer adds
// "write", and "open" when it looks at the archive's name under its lock,
// where the answer is not used; appends to the pending record add "write")
// and its path, and a non-zero answer is that operation's errno.
// Set null when done.
using FileProbe = std::function<int(const char* op, const std::string& path)>;
void SetFileProbeForTest(FileProbe probe);
// The probe's answer, 0 when none is set; for writers outside this layer.
int AskFileProbe(const char* op, const std::string& path);

// Opens `path` as open(2) does with `flags` (O_CLOEXEC is always added) and
// `mode` for a file it creates. Not ok() on failure, with errno set.
UniqueFd OpenFile(const std::string& path, int flags, unsigned mode = 0600);

// Writes all `count` bytes, going on after short writes and EINTR.
// 0 or an errno value.
int WriteAll(int fd, const void* data, size_t count);

// Reads until `size` bytes are in or the file ends, going on after short
// reads and EINTR, so that only the end of the file gives a short count.
// The count read, or -1 with errno set.
ssize_t ReadFull(int fd, void* buffer, size_t size);

// fsync of an open file (or folder). 0 or an errno value.
int SyncFile(int fd);
// fsync of the file at `path`. 0 or an errno value.
int SyncPath(const std::string& path);

// Sets the permission bits of an open file. 0 or an errno value.
int ChangeMode(int fd, unsigned mode);

// Puts the position of an open file back at its start. 0 or an errno value.
int RewindFile(int fd);

// Cuts an open file at `size` and puts its position there. 0 or an errno
// value.
int TruncateAt(int fd, long long size);

// What stat(2) tells of a file.
struct FileStatus {
  bool isFile = false;
  bool isDir = false;
  bool isLink = false;
  long long size = 0;
  std::time_t mtime = 0;
  unsigned mode = 0;   // permission bits (07777)
  unsigned owner = 0;  // user id
  unsigned long long device = 0, inode = 0;
};

// The user id the process acts as (its effective user).
unsigned ProcessUser();
// Whether a user other than the process's own and root can change what the
// folder of `status` holds: it belongs to another, or its group or others
// may write to it (a sticky folder too).
bool OthersCanWriteFolder(const FileStatus& status);

// The status of an open file. 0 or an errno value.
int StatFile(int fd, FileStatus& status);
// The status of `path` itself: a symbolic link is not followed. 0 or an
// errno value.
int StatLink(const std::string& path, FileStatus& status);
bool IsSymlink(const std::string& path);
// The status of `name`, one component in the open folder `dir`, itself
// (a link is not followed). 0 or an errno value (EINVAL for a name with
// "/").
int StatAt(int dir, const std::string& name, FileStatus& status);

// Appends `data` under an exclusive flock, preceded by `header` when the
// file is empty, in one write: another process that appends with the same
// lock never puts its line between the two. 0 or an errno value.
int AppendLocked(int fd, const std::string& header, const std::string& data);

// Copies `from` to a new file `to`, never replacing one, and fsyncs it;
// on failure nothing is left at `to`. The new file gets `mode` (before the
// umask), kSourceMode for the permission bits of `from`. With `noFollow` a
// symbolic link at either path is refused (ELOOP). 0 or an errno value
// (EEXIST when `to` exists).
constexpr unsigned kSourceMode = ~0u;
int CopyNoReplace(const std::string& from, const std::string& to, unsigned mode = kSourceMode,
                  bool noFollow = false);

// Moves `from` to `to` without ever replacing an existing `to`: rename with
// RENAME_NOREPLACE, else link+unlink, else copy+fsync+unlink across file
// systems (the copy keeps the file's times). Returns 0 or an errno value
// (EEXIST when the target exists).
int MoveNoReplace(const std::string& from, const std::string& to);

// Moves the file at `path` aside, to "<path less its extension>_<word>_<local
// date and time><extension>" ("_1", "_2", ... added while that name is
// taken), with MoveNoReplace. 0 with `target` set, or an errno value.
int MoveAsideStamped(const std::string& path, const std::string& word, const std::string& extension,
                     std::string& target);

// MoveNoReplace without the fsync of the target's folder after a plain
// rename, for a group of moves made durable by one FsyncDir. The fallbacks
// across file systems still sync before they remove the source.
int MoveNoReplaceUnsynced(const std::string& from, const std::string& to);

// ".tmp" and 16 random hex digits: the name of a temporary file beside its
// target is the target's name followed by this.
std::string TempSuffix();
constexpr size_t kTempSuffixLength = 20;

// Writes `data` to `path` atomically: a temporary file in the same folder is
// written, fsynced and renamed over `path`, then the folder is fsynced.
// On failure the old file is untouched and the errno value is returned.
// Temporary files that killed writes of `path` left are removed first;
// another process's write in progress keeps its own (see TempFile).
int AtomicWriteFile(const std::string& path, const std::string& data, unsigned mode = 0600);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

// fsyncs the folder that holds `path` (so a rename in it is durable).
int FsyncParentDir(const std::string& path);

// fsyncs the folder `dir` itself. 0 or errno.
int FsyncDir(const std::string& dir);

// Starts writing a file's dirty pages to the disk without waiting, so that
// a later fsync has less left to do. Only a hint: failures are ignored.
void StartWriteback(int fd);

// Creates a folder and its missing parents (mode 0700). 0 or errno.
int MakeDirs(const std::string& path);
// Creates one folder (mode 0700) whose parent exists. 0 or errno.
int MakeDir(const std::string& path);
// Removes an empty folder. 0 or errno.
int RemoveDir(const std::string& path);
// Removes a file (a symbolic link itself, not its target). 0 or errno.
int RemoveFile(const std::string& path);
// Renames `from` to `to`, replacing a file at `to` (rename(2)). Only for
// files of our own, such as a rewritten log; mail and side files move
// with MoveNoReplace. 0 or errno.
int ReplaceFile(const std::string& from, const std::string& to);

struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isFile = false;
  long long size = 0;
  std::time_t mtime = 0;
};

// Entries of a folder (without "." and ".."), unsorted. Empty when the
// folder cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& dir);

// "*" and "?" of a Windows file search, compared byte by byte.
bool WildcardMatch(const char* pattern, const char* name);

// What a Windows file search (FindFirstFile) for `path` finds first: its
// size. "*" and "?" may stand in the last component, matched byte by byte;
// entries come in the folder's own order. Nullopt when nothing matches.
std::optional<long long> FindFirstFile(const std::string& path);

bool PathExists(const std::string& path);

// What tells one version of a file from another: a file rewritten in place
// or replaced by a rename gets another identity.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long mtimeNs = 0;
  long long ctimeNs = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// The identity of the file at `path` (a link followed); none when there is
// no such file.
std::optional<FileIdentity> GetFileIdentity(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// A folder that can be entered (search permission).
bool IsEnterableDirectory(const std::string& path);
// The absolute path without links, "." or ".."; empty when it cannot be
// resolved.
std::string RealPath(const std::string& path);
// Modification time, or -1 when the file does not exist.
std::time_t FileMTime(const std::string& path);
// Sets the modification time (the access time too) of a file, without
// following a link. 0 or an errno value.
int SetFileMTime(const std::string& path, std::time_t mtime);
// Size in bytes, or -1 when the file does not exist.
long long FileSize(const std::string& path);

// Replaces the final extension of a file name ("dir.x/a.mail" -> "dir.x/a.send").
std::string ReplaceExtension(const std::string& path, const std::string& newExt);

}  // namespace platform
