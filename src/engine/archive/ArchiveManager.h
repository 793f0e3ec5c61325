#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/receive/KeptMailsGone.h"
#include "platform/TempFile.h"

struct zip;
class CConfigApp;

namespace bvArchive {

// Settings of the ZIP writer.
class COptions {
 public:
  COptions() { Reset(); }
  virtual ~COptions() = default;

  void Reset();

  int m_nCompressionLevel;   // level of the mail files the archive pass adds
  int m_bIncludeSubfolders;  // CollectSendFiles descends into matching folders
  int m_nVolumeMode;         // non-zero asks for a multi-volume archive (not offered)
  int m_nReopenVolumeMode;   // non-zero: the archive being reopened is multi-volume (not offered)
  int m_nVolumeSize;
  std::string m_strFolder;
};

// One entry listed by CollectSendFiles.
struct CAddInfo {
  std::string m_strPath;
  bool m_bFolder = false;
  uint64_t m_nSize = 0;
  std::time_t m_Time = 0;  // the file's modification time stands for its creation time
};

// A ZIP archive being written. Entries are stored under their path relative
// to the base folder (the data folder unless m_strBaseFolder is set), never
// absolute and never with "..". libzip reads the added files only when the
// archive is closed, so every deletion asked for while adding waits until
// the archive has been closed successfully and synced with its folder; a
// failed or discarded close deletes nothing. One writer of an archive at a
// time, in all processes: Open and Reopen wait (at most m_nLockWaitMs)
// while another writes it and hold it until Close. They first remove what
// a killed write of the same archive left beside it, never a file a live
// writer holds. Only a regular file is read as an archive, and the writer
// never removes one.
class CArchiveManager {
 public:
  static constexpr int kDefaultLevel = -1;
  // How long Open and Reopen wait for another writer of the archive.
  static constexpr int kLockWaitMs = 60 * 1000;

  // `app` gives the data folder and the accounts, and takes the log lines.
  explicit CArchiveManager(CConfigApp& app);
  virtual ~CArchiveManager();
  CArchiveManager(const CArchiveManager&) = delete;
  CArchiveManager& operator=(const CArchiveManager&) = delete;

  // Opens the archive at `path` for adding, as found once the writer lock
  // is held: an existing one is added to (another writer may have made it
  // since the caller looked); a regular file that cannot be read as one is
  // set aside under a free name and a new archive started; anything else
  // at the name stays as it is and fails the call. 1 on success; 0 after a
  // line in the receive log ("Archive Create new file failed on :<path> "
  // when no archive could be started). The check that a file can be
  // created there creates and removes a temporary file of its own. With
  // `onlyNew` nothing at the name is opened or set aside: -1, without a
  // line, when the name is taken.
  int Open(const std::string& path, bool onlyNew = false);
  // Opens an existing archive so that later adds append to it. 1 or 0;
  // Unreadable() tells whether the file itself could not be read as one.
  int Reopen(const std::string& path);
  bool Unreadable() const { return m_bUnreadable; }
  // Writes the archive, or discards it when m_bError is set; then carries
  // out the deletions asked for while adding (only after a successful
  // write and sync) and clears m_bError. Always 0; LastCloseOk() tells the
  // outcome.
  int Close();
  bool IsClosed() const { return m_Zip == nullptr; }
  // True when the last Close wrote and synced the archive (or found nothing
  // to write).
  bool LastCloseOk() const { return m_bLastCloseOk; }
  // True when the last Open or Reopen gave up waiting for another writer.
  bool LockTimedOut() const { return m_bLockTimedOut; }
  const std::string& ArchivePath() const { return m_strPath; }

  // Adds one file (or, with isFolder, a folder entry). Level 0 stores,
  // kDefaultLevel leaves the choice to libzip, 1-9 deflate. False when the
  // file cannot be read or its entry name was taken by another file since
  // the archive was opened (refused), or on a libzip error, which also sets
  // m_bError. deleteAfterClose removes the file (folder entries: nothing)
  // after a successful Close, unless it changed in between.
  bool AddFile(const std::string& path, int level, bool deleteAfterClose, bool isFolder = false);
  // Removes the folder, when empty, after a successful Close.
  void RemoveFolderAfterClose(const std::string& folder);

  // Adds every file of the folder tree whose name ends in `ext` (letter case
  // ignored); with bDelete the added files go after a successful Close.
  void AddFolder(const std::string& folder, const std::string& ext, bool bDelete);
  // Adds every file of the folder tree whose name ends in `ending` and that
  // was created on the local calendar day of `day`; returns their number.
  // With bDelete they go after a successful Close, except the files of an
  // account that leaves its mail on the server while no database is used
  // (unless KeptMailGone).
  int AddFilesOfDay(const std::string& folder, const std::string& ending, std::time_t day,
                    bool bDelete);
  // Appends the ".send" files of the folder by age relative to `reference`:
  // mode 0 at most 1 day, 1 at most 7 days, 2 at most 30 days, 3 all.
  // Matching folders follow as folder entries with their own files.
  void CollectSendFiles(const std::string& folder, std::vector<CAddInfo>& list,
                        std::time_t reference, int mode);

  // Forgets the records of kept mails gone from the server read so far, so
  // that a pass reads each account folder's record once, as it is then.
  void ForgetGoneKeptMails() { m_Gone.clear(); }
  // Whether `filePath`, modified at `mtime`, is the "<id>.send" file by which
  // the receive pass of an account that leaves its mail on the server knows
  // that mail, and the complete listings of two sessions in a row that ended
  // well no longer held the mail (KeptMailsGone.h).
  bool KeptMailGone(const std::string& filePath, std::time_t mtime) const;

  COptions m_Options;
  bool m_bError = false;
  int m_nLockWaitMs = kLockWaitMs;
  // Folder that entry names are relative to; empty: the data folder.
  std::string m_strBaseFolder;

 private:
  struct ZipDeleter {
    void operator()(struct zip* z) const;
  };
  struct Pending {
    std::string path;
    bool folder = false;
    long long size = 0;
    std::time_t mtime = 0;
  };

  std::string EntryName(const std::string& path) const;
  void RemoveLeftovers(const std::string& path);
  // Waits for the writer lock of the archive; false after a log line.
  bool LockForWriting(const std::string& path);
  void LogOpenFailed(const std::string& path, int err);
  // Opens the existing archive for adding; false after a log line.
  bool AddTo(const std::string& path);
  // Moves an archive that cannot be read aside; false after a log line.
  bool SetAside(const std::string& path);
  // zip_open of the archive through its own file source; `err` gets
  // libzip's error code.
  bool OpenZip(const std::string& path, int flags, int& err);
  // Lets the file probe of the tests see (and stop) the write of the
  // archive just opened.
  void ProbeWrites();
  // Syncs the archive just written and its folder; false after a log line.
  bool Synced();
  void Walk(const std::string& folder, const std::string& ending, std::time_t day, bool byDay,
            bool bDelete, int& count);

  // Without the database the receive pass knows already fetched mail of an
  // account that leaves it on the server only by its files, so they stay
  // until the mail has left the server.
  bool FilesMustStay(const std::string& filePath, std::time_t mtime) const;

  CConfigApp& m_App;
  std::unique_ptr<struct zip, ZipDeleter> m_Zip;
  std::string m_strPath;
  std::vector<Pending> m_Pending;
  std::set<std::string> m_Added;  // entry names added since the archive was opened
  bool m_bLastCloseOk = true;
  bool m_bUnreadable = false;
  bool m_bLockTimedOut = false;
  mutable std::map<std::string, GoneKeptMails> m_Gone;  // by account folder
  platform::WriterLock m_WriterLock;
};

}  // namespace bvArchive
