/*
 * Checks for, downloads and installs program updates from a signed list. ReadUpdateList fetches
 * the list and its Ed25519 signature into memory, verifies them and parses the entries into
 * m_arrUpdates. ApplyOfferTest then clears m_nOffer for entries matching m_arrInstalledVersions,
 * so FillInstalledVersions has to run before it. DownloadUpdates fetches each offered entry into
 * the updates folder and marks it "Downloaded". InstallUpdates checks each download's SHA-256,
 * stages its files and commits them together. Each name written into the updates folder is
 * recorded for RemoveDownloads, and the check time is kept in the registry as a 12-byte value that
 * GetLastCheckTime formats.
 */
#include "update/Updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/AppCore.h"
#include "common/IniFile.h"
#include "common/MD5Digest.h"
#include "common/Registry.h"
#include "common/StrUtil.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/Root.h"
#include "platform/WinError.h"
#include "update/UpdateArchive.h"
#include "update/UpdateStaging.h"
#include "update/UpdateUi.h"

// PEM bytes of the list-signing public key and their length; the constructor copies exactly this
// many bytes into m_strPublicKey.
extern const char trovanix_update_key[];
extern const unsigned long trovanix_update_key_size;

const char* const CUpdater::kServerPath = "/dwnld/updates/trovanix8/x86/";
const char* const CUpdater::kDefaultServer = "updates.example.com";
const char* const CUpdater::kServerValue = "UpdateServer";
const char* const CUpdater::kManagedText =
    "The program files of Quorvex Trovanix 2008 belong to the system's package manager; "
    "updates come from it. Nothing was installed.";

namespace {

// Registry company key and section shared by the server-host value and the check-time value.
const char kCompanyKey[] = "BRIVANE\\TROVANIX";
const char kSection[] = "V3";
const char kCheckTimeValue[] = "6";
// The program file, relative to the program folder, whose installed version and MD5 are compared
// and whose package ownership is checked.
const char kProgramFile[] = "trovanix";

// Start of the current transfer, set just before each download so OnDownloadProgress can compute a
// rate per file; being file-wide, it supports one transfer at a time.
long long g_startTick = 0;

// Copies `s` without any character found in `chars`, e.g. RemoveChars("1. 2", " .") gives "12".
std::string RemoveChars(std::string s, const char* chars) {
  std::string out;
  for (char c : s)
    if (!std::strchr(chars, c)) out += c;
  return out;
}

// Strips only CR and LF at both ends, keeping inner line breaks and other whitespace; an
// all-line-feed string gives empty.
std::string TrimLineFeeds(const std::string& s) {
  const size_t b = s.find_first_not_of("\r\n");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of("\r\n") - b + 1);
}

// Everything before the last `sep` (empty when there is none), and after it.
std::string Before(const std::string& s, char sep) {
  const size_t p = s.rfind(sep);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}
std::string After(const std::string& s, char sep) {
  const size_t p = s.rfind(sep);
  return p == std::string::npos ? s : s.substr(p + 1);
}
// Cuts from the last dot, so "a.b.dll" gives "a.b" and a name without a dot stays whole.
std::string BaseName(const std::string& name) {
  const size_t p = name.rfind('.');
  return p == std::string::npos ? name : name.substr(0, p);
}

// True only for exactly `length` hex digits, in either case.
bool IsHex(const std::string& s, size_t length) {
  if (s.size() != length) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

// The subfolder part of a list file name ("Updater\\x" -> "Updater/"), or
// nullopt when it would leave the program folder.
bool SubfolderOf(const std::string& fileName, std::string& subfolder) {
  // A name without any backslash is valid and leaves `subfolder` empty; a name starting with a
  // backslash has an empty folder part and is refused.
  subfolder.clear();
  const std::string folder = Before(fileName, '\\');
  if (folder.empty()) return fileName.find('\\') == std::string::npos;
  for (const std::string& part : SplitString(folder, '\\')) {
    // Each folder part must be a plain name, so "a\\..\\x" or "a/b\\x" cannot climb out of or
    // reshape the path below the program folder.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
      return false;
    subfolder += part + "/";
  }
  return true;
}

// Days since 30 December 1899 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end of the year; for January and February
  // the year is lowered by one.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a March-based year: m=3, d=1 gives 0, and m=2, d=1 gives (153*11+2)/5 = 337.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The first two constants shift the era-based count onto the epoch named above, so a day count
  // and CivilFromDays round-trip exactly.
  return era * 146097 + static_cast<long>(doe) - 719468 + 25569;
}

// Inverse of DaysFromCivil, undoing the same offsets before splitting the count into era, year of
// era and March-based day.
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468 - 25569;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long>(yoe) + era * 400 + (m <= 2);
}

// Stores the local time as a day count with the time of day as fraction, e.g. 12:00:00 adds 0.5,
// followed by a 4-byte zero that GetLastCheckTime requires.
bool WriteCheckTime() {
  const std::tm tm = platform::Clock::LocalNow();
  const double date = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
                      (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
  unsigned char bytes[12];
  std::memcpy(bytes, &date, 8);  // little-endian, as the registry value holds it
  const int32_t valid = 0;
  std::memcpy(bytes + 8, &valid, 4);
  CRegistry registry;
  registry.SetCompanyKey(kCompanyKey);
  return registry.WriteBinary(kSection, kCheckTimeValue, bytes, sizeof bytes, false);
}

const char kListName[] = "updates.txt";
const char kSignatureName[] = "updates.txt.sig";
const char kUpdatesName[] = "updates";

// Deleters that let unique_ptr release the OpenSSL objects on every return path of
// VerifyListSignature.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

CUpdater::CUpdater(CAppCore& app, int osMajor, int osMinor)
    : m_Internet(app),
      m_strPublicKey(trovanix_update_key, trovanix_update_key_size),
      m_App(app),
      m_nOsMajor(osMajor),
      m_nOsMinor(osMinor) {}

// All updater messages go to the application's receive log.
void CUpdater::Log(const std::string& text) const { m_App.WriteOldLogEntry(LOG_RECEIVE, text); }

// Converts an errno value into the platform error code whose text the utility table holds.
std::string CUpdater::ErrorText(int err) const {
  return m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err));
}

// A missing or whitespace-only registry value falls back to kDefaultServer.
std::string CUpdater::GetUpdateServer() {
  CRegistry registry;
  registry.SetCompanyKey(kCompanyKey);
  const std::string host = TrimWhite(registry.ReadString(kSection, kServerValue, ""));
  return host.empty() ? kDefaultServer : host;
}

std::string CUpdater::UpdatesFolder() const { return m_App.m_strProgramFolder + "updates/"; }

// Reads the PEM key from memory, accepts only an Ed25519 key and verifies in one shot, since
// Ed25519 takes no separate digest (hence the null digest). Any failed step gives false.
bool CUpdater::VerifyListSignature(const std::string& list, const std::string& signature) const {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(m_strPublicKey.data(), static_cast<int>(m_strPublicKey.size())));
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(list.data()),
                          list.size()) == 1;
}

platform::UniqueFd CUpdater::OpenUpdatesFolder(bool create, bool log) {
  // When the program folder itself cannot be opened, `folder` stays not ok and the logged error is
  // the errno left by that open.
  const platform::UniqueFd program = platform::OpenFolder(m_App.m_strProgramFolder);
  platform::UniqueFd folder;
  if (program.ok()) folder = platform::OpenFolderBelow(program.get(), kUpdatesName, create);
  if (!folder.ok() && log)
    Log(Format("Quorvex Trovanix 2008 Updater: the folder %s cannot be used: %s",
               UpdatesFolder().c_str(), ErrorText(errno).c_str()));
  return folder;
}

bool CUpdater::ReadUpdateList(const std::string& serverPath) {
  // Earlier results are dropped first, so a failed read leaves no entry offered.
  m_arrUpdates.clear();
  m_bSignatureFailed = false;
  const platform::UniqueFd folder = OpenUpdatesFolder(true);
  if (!folder.ok()) return false;
  // A stale list from an earlier check is deleted before downloading, so a failed run never leaves
  // an old list behind; NoteDownload lets RemoveDownloads delete the new one.
  platform::RemoveFileAt(folder.get(), kListName);
  NoteDownload(kListName);

  // The list and its signature stay in memory until the signature holds
  // (D45); what is verified is what is parsed.
  g_startTick = platform::SteadyMillis();
  std::string list, signature;
  // The list is capped at kMaxListBytes and has no progress window, so OnDownloadProgress returns
  // at once for it.
  if (m_Internet.DownloadToMemory(serverPath + kListName, list, kMaxListBytes, m_nListTimeoutMs,
                                  OnDownloadProgress, nullptr) != CInternet::kDownloaded) {
    Log(Format("Quorvex Trovanix 2008 Updater download of %s%s failed: %s", serverPath.c_str(),
               kListName, TrimWhite(m_Internet.m_strLastError).c_str()));
    return false;
  }
  if (m_Internet.DownloadToMemory(serverPath + kSignatureName, signature, kMaxSignatureBytes,
                                  m_nListTimeoutMs, nullptr, nullptr) != CInternet::kDownloaded ||
      !VerifyListSignature(list, signature)) {
    // An unsigned or wrongly signed list offers nothing.
    m_bSignatureFailed = true;
    Log("Quorvex Trovanix 2008 Updater: the update list carries no valid signature; nothing is "
        "offered.");
    return false;
  }
  // The verified list is written only now; a create failure reports errno, a write or close
  // failure its own code, and any partial file is removed.
  platform::UniqueFd copy = platform::CreateFileAt(folder.get(), kListName);
  int err = copy.ok() ? platform::WriteAll(copy.get(), list.data(), list.size()) : errno;
  if (!err) err = copy.Close();
  if (err) {
    Log(Format("Quorvex Trovanix 2008 Updater: cannot write %s: %s",
               (UpdatesFolder() + kListName).c_str(), ErrorText(err).c_str()));
    platform::RemoveFileAt(folder.get(), kListName);
    return false;
  }

  CIniFile ini;
  ini.LoadText(list);
  // A missing or non-numeric count parses as 0 and a negative one stays negative; both skip the
  // loop and end in the num < 1 return.
  const long long num = std::strtoll(ini.GetValue("UPDATES", "num").c_str(), nullptr, 10);
  if (num > kMaxListEntries) {
    Log(
        Format("Quorvex Trovanix 2008 Updater: the update list names %lld entries, more than "
               "%ld; nothing is offered.",
               num, kMaxListEntries));
    return false;
  }
  for (long i = 1; i <= num; ++i) {
    const std::string section = Format("%ld", i);
    tagINFOVERSION e;
    e.m_strTitle = TrimLineFeeds(ini.GetValue(section, "Title"));
    e.m_strVersion = TrimLineFeeds(RemoveChars(ini.GetValue(section, "Version"), " "));
    const std::string filename = TrimLineFeeds(RemoveChars(ini.GetValue(section, "Filename"), " "));
    e.m_strDescription = ini.GetValue(section, "Description");
    e.m_dSize = std::atof(TrimLineFeeds(RemoveChars(ini.GetValue(section, "Size"), " ")).c_str());
    e.m_strMD5 = ini.GetValue(section, "MD5");
    e.m_strSHA256 = TrimWhite(ini.GetValue(section, "SHA256"));
    e.m_strServerLink = ini.GetValue(section, "ServerLink");
    e.m_nPriority = std::atoi(ini.GetValue(section, "Priority").c_str());
    // Entries without title, version, file name or MD5 are skipped without a log line.
    if (e.m_strTitle.empty() || e.m_strVersion.empty() || filename.empty() || e.m_strMD5.empty())
      continue;
    // "dir/sub/Updater\\tool.dll" gives server folder "dir/sub" and file name "Updater\\tool.dll";
    // without a slash the server folder is empty.
    e.m_strServerFolder = Before(filename, '/');
    e.m_strFileName = After(filename, '/');
    std::string subfolder;
    // An entry is kept only with a full 64-digit SHA-256, a subfolder that stays below the program
    // folder and a valid last name component.
    if (!IsHex(e.m_strSHA256, 64) || !SubfolderOf(e.m_strFileName, subfolder) ||
        !m_App.m_Util.IsValidFileName(After(e.m_strFileName, '\\'))) {
      Log(
          Format("Quorvex Trovanix 2008 Updater: entry %ld (%s) skipped: no SHA-256 or a file name "
                 "outside the program folder.",
                 i, filename.c_str()));
      continue;
    }
    // Any name containing ".xml" or ".mdb" (case-sensitive substring) is delivered as is;
    // everything else is fetched as a ZIP to unpack.
    e.m_nReplace = (e.m_strFileName.find(".xml") != std::string::npos ||
                    e.m_strFileName.find(".mdb") != std::string::npos)
                       ? 0
                       : 1;
    m_arrUpdates.push_back(std::move(e));
  }
  ApplyOfferTest();
  // ApplyOfferTest has already run; a list naming no entries reports nothing offered even if
  // entries were parsed.
  if (num < 1) return false;
  for (const tagINFOVERSION& e : m_arrUpdates)
    if (e.m_nOffer == 1) return true;
  return false;
}

// Each entry is compared with the first installed file of the same name, ignoring case. Equal MD5
// always withdraws the offer. An as-is entry is also withdrawn when its version equals the
// installed one after dropping spaces and dots ("1.2.3" and "1 .23" both give "123"). A ZIP entry
// with the same version but a different MD5 stays offered.
void CUpdater::ApplyOfferTest() {
  for (tagINFOVERSION& e : m_arrUpdates) {
    for (const tagINFOVERSION& installed : m_arrInstalledVersions) {
      if (!EqualsNoCase(e.m_strFileName, installed.m_strFileName)) continue;
      const std::string offered = RemoveChars(e.m_strVersion, " .");
      const std::string have = RemoveChars(installed.m_strVersion, " .");
      if (EqualsNoCase(e.m_strMD5, installed.m_strMD5) ||
          (e.m_nReplace == 0 && EqualsNoCase(offered, have)))
        e.m_nOffer = 0;
      break;
    }
  }
}

// Without the program file the list stays empty, and ApplyOfferTest then withdraws nothing.
void CUpdater::FillInstalledVersions() {
  m_arrInstalledVersions.clear();
  const std::string& programFolder = m_App.m_strProgramFolder;
  const std::string path = programFolder + kProgramFile;
  if (!m_App.m_Util.FileExists(path)) return;
  tagINFOVERSION e;
  e.m_strFileName = path.substr(programFolder.size());
  CMD5Digest md5;
  e.m_strMD5 = md5.DigestFile(path);
  std::string version = m_App.m_Util.GetFileVersion(path);
  // A comma-separated version such as "8, 0, 1" becomes "8.0.1".
  for (char& c : version)
    if (c == ',') c = '.';
  e.m_strVersion = RemoveChars(version, " ");
  m_arrInstalledVersions.push_back(std::move(e));
}

int CUpdater::OnDownloadProgress(uint64_t done, uint64_t total, const std::string& server,
                                 const std::string& path, void* window) {
  // An unknown total counts as the bytes received so far, so a transfer with data shows 100 % and
  // one without data shows 0 %.
  if (total == 0) total = done;
  auto* ui = static_cast<CUpdateUi*>(window);
  if (!ui) return 0;
  ui->SetDownloadingText(Format("Downloading %s", path.c_str()));
  // At least 1 ms, so the rate never divides by zero; 512000 bytes after 2000 ms show 250.0 kb/s.
  const long long elapsed = std::max(1LL, platform::SteadyMillis() - g_startTick);
  ui->SetAmountText(Format("%.1f kb of %.1f kb (%.1f kb/s)", done / 1024.0, total / 1024.0,
                           done * 1000.0 / static_cast<double>(elapsed) / 1024.0));
  ui->SetProgressPercent(total ? static_cast<int>(done * 100 / total) : 0);
  return 0;
}

namespace {

// File name in the updates folder and server path of an entry's download.
void DownloadNames(const tagINFOVERSION& e, const std::string& serverPath, std::string& local,
                   std::string& remote) {
  const std::string name = After(e.m_strFileName, '\\');
  // As-is files keep their name and come from the entry's server folder, or else from
  // `serverPath`.
  if (e.m_nReplace == 0) {
    local = name;
    remote = e.m_strServerFolder.empty() ? serverPath + name : e.m_strServerFolder + "/" + name;
    return;
  }
  // Archives use the base name plus ".zip", so "Updater\\tool.dll" is fetched as "tool.zip". The
  // server link comes first, then the server folder, then `serverPath`.
  const std::string base = BaseName(name);
  local = base + ".zip";
  if (!e.m_strServerLink.empty()) {
    remote = e.m_strServerLink;
    if (remote.back() != '/') remote += '/';
    remote += base + ".zip";
  } else if (!e.m_strServerFolder.empty()) {
    remote = e.m_strServerFolder + "/" + base + ".zip";
  } else {
    remote = serverPath + base + ".zip";
  }
}

}  // namespace

bool CUpdater::DownloadUpdates(const std::string& serverPath, CUpdateUi* window) {
  // If the updates folder cannot be opened, every entry is skipped and stays "Added", which
  // InstallUpdates then reports as not downloaded.
  const platform::UniqueFd folder = OpenUpdatesFolder(true);
  for (tagINFOVERSION& e : m_arrUpdates) {
    if (e.m_nOffer != 1 || !folder.ok()) continue;
    std::string local, remote;
    DownloadNames(e, serverPath, local, remote);
    // Recorded before the transfer, so a partial file is removed by RemoveDownloads as well.
    NoteDownload(local);
    g_startTick = platform::SteadyMillis();
    if (m_Internet.Download(remote, folder.get(), local, OnDownloadProgress, window) ==
        CInternet::kDownloaded)
      e.m_strStatus = "Downloaded";
    else
      Log(Format("Quorvex Trovanix 2008 Updater download of %s failed: %s", remote.c_str(),
                 TrimWhite(m_Internet.m_strLastError).c_str()));
  }
  Log("Quorvex Trovanix 2008 Updater download complete.");
  // Returns true whatever happened; per-entry success shows only in m_strStatus.
  return true;
}

// Looks for the program path, and its resolved path when that differs, as a whole line in any dpkg
// ".list" file. The leading line feed added below lets the first line match too.
bool CUpdater::ProgramFilesManaged() const {
  const std::string program = m_App.m_strProgramFolder + kProgramFile;
  std::vector<std::string> names{program};
  const std::string real = platform::RealPath(program);
  if (!real.empty() && real != program) names.push_back(real);
  const std::string info = platform::MachinePath("var/lib/dpkg/info");
  for (const platform::DirEntry& entry : platform::ListDirectory(info)) {
    if (!entry.isFile || entry.name.size() < 5 ||
        entry.name.compare(entry.name.size() - 5, 5, ".list") != 0)
      continue;
    std::string list;
    if (!platform::ReadWholeFile(info + "/" + entry.name, list)) continue;
    list.insert(0, "\n");
    for (const std::string& name : names)
      if (list.find("\n" + name + "\n") != std::string::npos) return true;
  }
  return false;
}

bool CUpdater::StageEntry(const tagINFOVERSION& entry, platform::UniqueFd source,
                          CUpdateStaging& staging, std::string& old) {
  std::string subfolder;
  // The result is not checked here because ReadUpdateList kept only entries whose subfolder
  // passed; the trailing slash is dropped, so "Updater/" becomes "Updater".
  SubfolderOf(entry.m_strFileName, subfolder);
  if (!subfolder.empty()) subfolder.pop_back();
  const std::string name = After(entry.m_strFileName, '\\');
  old = staging.BeginEntry(subfolder, name);
  std::string error;
  bool staged = true;
  if (entry.m_nReplace == 1) {
    std::string local, remote;
    // Only the local archive name is used here, for the log line.
    DownloadNames(entry, kServerPath, local, remote);
    Log(Format("Quorvex Trovanix 2008 Updater unpack %s to %s", (UpdatesFolder() + local).c_str(),
               (m_App.m_strProgramFolder + subfolder).c_str()));
    CUpdateArchive archive(m_App.m_Util);
    // The archive is read from the already hashed descriptor with the transfer size limit, and its
    // files are staged one by one until the first failure.
    staged = archive.Open(std::move(source), m_Internet.m_nMaxBytes, error);
    for (size_t i = 0; staged && i < archive.Files().size(); ++i) {
      const UpdateArchiveFile& file = archive.Files()[i];
      staged = staging.StageFile(
          file.name, file.executable,
          [&](int fd, std::string& why) {
            return archive.Extract(
                file, [fd](const char* data, size_t n) { return platform::WriteAll(fd, data, n); },
                why);
          },
          error);
    }
  } else {
    // The SHA-256 check read the file to its end, so it is rewound before being copied into
    // staging in 64 KiB blocks.
    staged = platform::RewindFile(source.get()) == 0 &&
             staging.StageFile(
                 name, false,
                 [&](int fd, std::string& why) {
                   char buffer[1 << 16];
                   for (;;) {
                     const ssize_t n = platform::ReadFull(source.get(), buffer, sizeof buffer);
                     // A read of zero bytes marks the end of the file; a negative read reports
                     // errno through `why`.
                     if (n == 0) return true;
                     const int err =
                         n < 0 ? errno : platform::WriteAll(fd, buffer, static_cast<size_t>(n));
                     if (err) {
                       why = Format("cannot copy %s: %s", name.c_str(), ErrorText(err).c_str());
                       return false;
                     }
                   }
                 },
                 error);
  }
  if (!staged)
    Log("Quorvex Trovanix 2008 Updater: " + (error.empty() ? entry.m_strFileName : error) +
        "; nothing of this update is installed.");
  return staged;
}

bool CUpdater::InstallUpdates() {
  Log("Quorvex Trovanix 2008 Updater InstallUpdates.");
  // Nothing is touched when the package manager owns the program file.
  if (ProgramFilesManaged()) {
    Log(kManagedText);
    return false;
  }
  const std::string& programFolder = m_App.m_strProgramFolder;
  const platform::UniqueFd program = platform::OpenFolder(programFolder);
  // Opened without create: a missing updates folder means nothing was downloaded.
  const platform::UniqueFd folder = OpenUpdatesFolder(false);
  // Every offered entry must be downloaded and match the signed list, and
  // every file be staged, before anything is renamed into place: an update
  // installs whole or not at all. One download is open at a time.
  bool complete = program.ok() && folder.ok();
  // An update cut short before this one is undone first (D47).
  if (complete && !CUpdateJournal::Recover(m_App, programFolder)) {
    Log("Quorvex Trovanix 2008 Updater: the journal of an earlier update stays as it is; nothing "
        "of this update is installed.");
    return false;
  }
  CUpdateStaging staging(m_App, program.get(), programFolder, m_nOsMajor, m_nOsMinor);
  // Indexed like m_arrUpdates, so each entry's old-copy name from staging is found again for the
  // log after commit.
  std::vector<std::string> olds(m_arrUpdates.size());
  // The loop ends at the first entry that fails, so only that one is logged.
  for (size_t i = 0; complete && i < m_arrUpdates.size(); ++i) {
    tagINFOVERSION& e = m_arrUpdates[i];
    if (e.m_nOffer != 1) continue;
    std::string local, remote;
    DownloadNames(e, kServerPath, local, remote);
    platform::UniqueFd source;
    platform::FileStatus st;
    if (e.m_strStatus == "Downloaded") source = platform::OpenFileAt(folder.get(), local, O_RDONLY);
    // The file must have been marked downloaded in this session and be a regular file.
    if (!source.ok() || platform::StatFile(source.get(), st) != 0 || !st.isFile) {
      Log(Format("Quorvex Trovanix 2008 Updater: %s was not downloaded.", local.c_str()));
      complete = false;
    } else if (!EqualsNoCase(Sha256OfOpenFile(source.get()), e.m_strSHA256)) {
      Log(
          Format("Quorvex Trovanix 2008 Updater: %s does not match its SHA-256 in the update "
                 "list; not installed.",
                 (UpdatesFolder() + local).c_str()));
      // A mismatching download is deleted and set back to "Added", so a later install needs a
      // fresh download.
      platform::RemoveFileAt(folder.get(), local);
      e.m_strStatus = "Added";
      complete = false;
    } else if (!StageEntry(e, std::move(source), staging, olds[i])) {
      return false;
    }
  }
  if (!complete) {
    Log("Quorvex Trovanix 2008 Updater: nothing of this update is installed.");
    return false;
  }

  std::string error;
  // Only kCommitted goes on; every other outcome logs what became of the replaced files and
  // returns false.
  switch (staging.Commit(error)) {
    case CUpdateStaging::kCommitted: break;
    case CUpdateStaging::kNothingChanged:
      Log("Quorvex Trovanix 2008 Updater: " + error + "; nothing of this update is installed.");
      return false;
    case CUpdateStaging::kPutBack:
      Log("Quorvex Trovanix 2008 Updater: " + error +
          "; the files replaced before were put back, nothing of this update is installed.");
      return false;
    case CUpdateStaging::kNotPutBack:
      Log("Quorvex Trovanix 2008 Updater: " + error +
          "; the files named above could not be put back, this update is installed in part.");
      return false;
  }
  // After a commit, each installed download is removed and logged with its target and the name of
  // the kept old copy.
  for (size_t i = 0; i < m_arrUpdates.size(); ++i) {
    const tagINFOVERSION& e = m_arrUpdates[i];
    if (e.m_nOffer != 1) continue;
    std::string local, remote, subfolder;
    DownloadNames(e, kServerPath, local, remote);
    platform::RemoveFileAt(folder.get(), local);
    SubfolderOf(e.m_strFileName, subfolder);
    const std::string name = After(e.m_strFileName, '\\');
    Log(Format("Quorvex Trovanix 2008 Updater installed %s to %s old copy %s", name.c_str(),
               (programFolder + subfolder + name).c_str(),
               (programFolder + subfolder + olds[i]).c_str()));
  }
  return true;
}

// Duplicate names are stored once.
void CUpdater::NoteDownload(const std::string& name) {
  if (std::find(m_arrDownloaded.begin(), m_arrDownloaded.end(), name) == m_arrDownloaded.end())
    m_arrDownloaded.push_back(name);
}

void CUpdater::RemoveDownloads() {
  if (m_arrDownloaded.empty()) return;
  // Opened without create and without logging; the list is cleared even when the folder cannot be
  // opened.
  const platform::UniqueFd folder = OpenUpdatesFolder(false, false);
  if (folder.ok())
    for (const std::string& name : m_arrDownloaded) platform::RemoveFileAt(folder.get(), name);
  m_arrDownloaded.clear();
}

bool CUpdater::SetLastCheckTime() { return WriteCheckTime(); }

bool CUpdater::FinishCheck() {
  // The write result is ignored and FinishCheck always returns true.
  WriteCheckTime();
  if (const platform::UniqueFd folder = OpenUpdatesFolder(false, false); folder.ok())
    platform::RemoveFileAt(folder.get(), kListName);
  // Only an empty folder goes; a link of that name stays.
  const platform::UniqueFd program = platform::OpenFolder(m_App.m_strProgramFolder);
  // Happens after the list file is removed, so an updates folder holding only the list is deleted
  // too.
  if (program.ok()) platform::RemoveDirAt(program.get(), kUpdatesName);
  return true;
}

std::string CUpdater::GetLastCheckTime() {
  CRegistry registry;
  registry.SetCompanyKey(kCompanyKey);
  std::vector<uint8_t> bytes;
  // Anything but the 12 bytes written by WriteCheckTime counts as no stored time.
  if (!registry.ReadBinary(kSection, kCheckTimeValue, bytes, false) || bytes.size() != 12)
    return std::string();
  double date = 0;
  int32_t status = 0;
  std::memcpy(&date, bytes.data(), 8);
  std::memcpy(&status, bytes.data() + 8, 4);
  // A nonzero status, a non-finite value or one outside 0..2958465 gives an empty string.
  if (status != 0 || !std::isfinite(date) || date < 0 || date > 2958465.0) return std::string();
  long days = static_cast<long>(std::floor(date));
  // 100.75 gives day 100 and 64800 seconds, i.e. 18:00:00. A fraction that rounds to 86400 seconds
  // moves to 00:00:00 of the next day.
  long seconds = std::lround((date - days) * 86400.0);
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  long y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return Format("%02ld:%02ld:%02ld %02u-%02u-%04ld", seconds / 3600, seconds / 60 % 60,
                seconds % 60, d, m, y);
}
