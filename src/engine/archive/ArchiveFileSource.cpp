#include "engine/archive/ArchiveFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/FileOps.h"
#include "platform/TempFile.h"

namespace bvArchive {
namespace {

struct ArchiveFile {
  explicit ArchiveFile(std::string p) : path(std::move(p)) { zip_error_init(&error); }
  ~ArchiveFile() { zip_error_fini(&error); }

  std::string path;
  platform::UniqueFd in;
  platform::TempFile out;
  zip_error_t error;
};

zip_int64_t Fail(ArchiveFile& file, int zipError, int systemError) {
  zip_error_set(&file.error, zipError, systemError);
  return -1;
}

zip_int64_t Seek(ArchiveFile& file, int fd, void* data, zip_uint64_t len) {
  const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &file.error);
  if (args == nullptr) return -1;
  if (::lseek(fd, static_cast<off_t>(args->offset), args->whence) < 0)
    return Fail(file, ZIP_ER_SEEK, errno);
  return 0;
}

zip_int64_t Tell(ArchiveFile& file, int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? Fail(file, ZIP_ER_TELL, errno) : static_cast<zip_int64_t>(at);
}

zip_int64_t Stat(ArchiveFile& file, void* data, zip_uint64_t len) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file.error);
  if (st == nullptr) return -1;
  struct stat sb {};
  const int rc = file.in.ok() ? ::fstat(file.in.get(), &sb) : ::lstat(file.path.c_str(), &sb);
  // ZIP_ER_READ with ENOENT is how libzip learns that there is no archive yet.
  if (rc != 0) return Fail(file, ZIP_ER_READ, errno);
  if (!S_ISREG(sb.st_mode)) return Fail(file, ZIP_ER_NOZIP, 0);
  zip_stat_init(st);
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  st->size = static_cast<zip_uint64_t>(sb.st_size);
  st->mtime = sb.st_mtime;
  return sizeof(zip_stat_t);
}

zip_int64_t BeginWrite(ArchiveFile& file) {
  // A new archive gets 0666 less the umask; one added to keeps the
  // permission bits of the file read, but never a set-id or sticky bit or
  // write access for others, which whoever placed it may have chosen.
  struct stat sb {};
  const bool read = file.in.ok() && ::fstat(file.in.get(), &sb) == 0;
  int err = file.out.Create(file.path, 0666);
  if (!err && read) err = platform::ChangeMode(file.out.fd(), sb.st_mode & 0775);
  if (err) {
    file.out.Discard();
    return Fail(file, ZIP_ER_TMPOPEN, err);
  }
  return 0;
}

zip_int64_t Callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  ArchiveFile& file = *static_cast<ArchiveFile*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // Only a regular file: a FIFO would block the run, a link lead elsewhere.
      platform::UniqueFd in = platform::OpenFile(file.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      struct stat sb {};
      if (!in.ok()) return Fail(file, ZIP_ER_OPEN, errno);
      if (::fstat(in.get(), &sb) != 0) return Fail(file, ZIP_ER_OPEN, errno);
      if (!S_ISREG(sb.st_mode)) return Fail(file, ZIP_ER_NOZIP, 0);
      file.in = std::move(in);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const ssize_t n = platform::ReadFull(file.in.get(), data, static_cast<size_t>(len));
      return n < 0 ? Fail(file, ZIP_ER_READ, errno) : static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      file.in.reset();
      return 0;
    case ZIP_SOURCE_SEEK:
      return Seek(file, file.in.get(), data, len);
    case ZIP_SOURCE_TELL:
      return Tell(file, file.in.get());
    case ZIP_SOURCE_STAT:
      return Stat(file, data, len);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file.error, data, len);
    case ZIP_SOURCE_FREE:
      delete &file;
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      return BeginWrite(file);
    case ZIP_SOURCE_WRITE: {
      const int err = platform::WriteAll(file.out.fd(), data, static_cast<size_t>(len));
      return err ? Fail(file, ZIP_ER_WRITE, err) : static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE:
      return Seek(file, file.out.fd(), data, len);
    case ZIP_SOURCE_TELL_WRITE:
      return Tell(file, file.out.fd());
    case ZIP_SOURCE_COMMIT_WRITE: {
      const int err = file.out.Commit();
      return err ? Fail(file, ZIP_ER_RENAME, err) : 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      file.out.Discard();
      return 0;
    case ZIP_SOURCE_REMOVE:
      // Asked when an archive is left without entries. Entries are never
      // deleted, so this is a new archive that was never written: whatever
      // is at the name is not its writer's.
      return 0;
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no archive
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    default:
      return Fail(file, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* CreateArchiveFileSource(const std::string& path, zip_error_t* error) {
  auto file = std::make_unique<ArchiveFile>(path);
  zip_source_t* source = zip_source_function_create(Callback, file.get(), error);
  if (source != nullptr) file.release();  // freed by ZIP_SOURCE_FREE
  return source;
}

}  // namespace bvArchive
