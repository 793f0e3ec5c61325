/*
 * Drives the updater end to end against a shared local HTTPS peer. The fixture publishes a signed
 * update list and archives, and points the registry's server value at the peer. Tests then call
 * FillInstalledVersions, ReadUpdateList, DownloadUpdates, InstallUpdates and FinishCheck in that
 * order, and check the program folder, the log and the registry. Helpers build list text from
 * Entry values, snapshot folders, and fork children that stop or die at a chosen staging step
 * (KilledAtStep, HeldAtStep), so that CUpdateJournal::Recover can be checked to undo or complete a
 * cut-short install. SetStagingProbeForTest is process-wide state; each test that sets it in this
 * process sets it back to null afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "UpdateTestEnv.h"
#include "common/DebugOutput.h"
#include "common/MD5Digest.h"
#include "common/Registry.h"
#include "common/StrUtil.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/Root.h"
#include "update/UpdateJournal.h"
#include "update/UpdateStaging.h"
#include "update/Updater.h"

using updatetest::HttpsPeer;
using updatetest::MakeZip;
using updatetest::RecordingUi;

namespace {

// Tests publish under this folder but pass CUpdater::kServerPath to the updater, so both must name
// the same folder on the peer; the request checks below expect "/dwnld/updates/trovanix8/x86/…".
const std::string kServerPath = "dwnld/updates/trovanix8/x86/";

// With -r the tool prints the hex digest first, so its first 64 characters are the SHA-256 in hex;
// on failure the output is shorter or empty and substr returns what there is.
std::string Sha256(const std::string& path) {
  std::string out;
  peers::Run({"openssl", "dgst", "-sha256", "-r", path}, &out);
  return out.substr(0, 64);
}

// One numbered section of an update list. The defaults make a complete offer once filename and
// sha256 are set; an empty md5 or sha256 drops that line from the text, and extra is appended
// verbatim, so it must end with a newline.
struct Entry {
  std::string title = "Update";
  std::string version = "8.0.2";
  std::string filename;
  std::string md5 = "0123456789ABCDEF0123456789ABCDEF";
  std::string sha256;
  std::string extra;  // further lines
};

// Builds the list text: a header whose num is the entry count, then sections numbered from 1. Two
// entries give "num=2", "[1]…" and "[2]…". Description and Size are fixed filler.
std::string List(const std::vector<Entry>& entries) {
  std::string text = Format("[UPDATES]\nnum=%zu\n", entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    text += Format("[%zu]\nTitle=%s\nVersion=%s\nFilename=%s\nDescription=d\nSize=1\n", i + 1,
                   e.title.c_str(), e.version.c_str(), e.filename.c_str());
    if (!e.md5.empty()) text += "MD5=" + e.md5 + "\n";
    if (!e.sha256.empty()) text += "SHA256=" + e.sha256 + "\n";
    text += e.extra;
  }
  return text;
}

// Each test gets a fresh temporary root holding the program and data folders, and an updater that
// verifies lists with the peer's public key and connects directly to the peer.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gates the whole test on the shared peer, which needs a Python HTTPS server and openssl.
    REQUIRE_PEER(Peer().ok(), "python3 https server and openssl");
    app.m_strProgramFolder = root / "prog/";
    app.m_strDataFolder = root / "data/";
    platform::MakeDirs(app.m_strProgramFolder);
    platform::MakeDirs(app.m_strDataFolder);
    // Publish signs with the key named "test" by default, and the list verifies only against this
    // public key; a list signed with "other" must fail.
    updater.m_strPublicKey = Peer().PublicKey();
    updater.m_Internet.m_pUi = &ui;
    updater.m_Internet.m_nOpenMode = CInternet::kDirect;
    CRegistry registry;
    registry.SetCompanyKey("BRIVANE\\TROVANIX");
    // The server value must be written before GetUpdateServer runs in Connect, or the updater
    // would connect to its default host instead of the peer.
    registry.WriteString("V3", CUpdater::kServerValue,
                         "127.0.0.1:" + std::to_string(Peer().server->port()));
    ASSERT_TRUE(updater.m_Internet.Open("trovanix8"));
    ASSERT_TRUE(updater.m_Internet.Connect(CUpdater::GetUpdateServer()));
  }
  // A single peer serves every test, so names that must be fresh in each run, such as the gate in
  // the hard-link test, are made unique.
  static HttpsPeer& Peer() { return HttpsPeer::Shared(); }

  // Publishes the list under the server path, signed with `key` (none when
  // empty).
  void Publish(const std::string& list, const std::string& key = "test") {
    // The signature is served beside the list as "updates.txt.sig"; an empty key serves an empty
    // signature, which the updater treats as unsigned.
    Peer().server->Put(kServerPath + "updates.txt", list);
    Peer().server->Put(kServerPath + "updates.txt.sig", key.empty() ? "" : Peer().Sign(list, key));
  }
  // Writes an archive to serve at `serverName`; its SHA-256.
  std::string PublishZip(const std::string& serverName,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    // Each call overwrites made.zip under the root, so the file holds the archive of the last
    // call; the hard-link test relies on that.
    const std::string path = root / "made.zip";
    Peer().server->Put(serverName, MakeZip(path, files));
    return Sha256(path);
  }
  // An entry for a file delivered as it is, published under the server path.
  Entry PublishPlain(const std::string& filename, const std::string& content) {
    // Keeps what follows the last backslash as the served name; without one, rfind gives npos and
    // npos + 1 wraps to 0, so the whole name is kept. "Data\\rules.xml" is served as "rules.xml",
    // while Filename keeps the folder.
    const std::string name = filename.substr(filename.rfind('\\') + 1);
    Entry e;
    e.filename = filename;
    testenv::WriteFile(root / name, content);
    e.sha256 = Sha256(root / name);
    Peer().server->Put(kServerPath + name, content);
    return e;
  }
  // The program folder ends in '/', so rel is appended without a separator.
  std::string Prog(const std::string& rel) const { return app.m_strProgramFolder + rel; }
  void Program(const std::string& rel, const std::string& content) const {
    // The parent is everything before the last '/'; for a plain name such as "trovanix" that is
    // the program folder's trailing slash, so only the folder itself is made.
    platform::MakeDirs(Prog(rel).substr(0, Prog(rel).rfind('/')));
    testenv::WriteFile(Prog(rel), content);
    ::chmod(Prog(rel).c_str(), 0755);
  }
  // Reads the log files in the data folder; tests take Log().size() before an action and substr
  // from there to see only the lines that action added.
  std::string Log() const { return testenv::ReadLogs(app.m_strDataFolder, "trovanixreceive_"); }
  // An offered program update: installs "new program" over the program file.
  Entry ProgramEntry() {
    Entry e;
    e.filename = "trovanix";
    e.sha256 = PublishZip(kServerPath + "trovanix.zip", {{"trovanix", "new program"}});
    return e;
  }

  testenv::TempDir root;
  CAppCore app;
  RecordingUi ui;
  CUpdater updater{app, 0, 0};
};

// The list offers the program, a helper from another server folder, and a plain data file; all
// three must download, install with an old copy kept, and leave the registry record of a
// successful check.
TEST_F(Updater, SearchDownloadAndInstallTwoFiles) {
  Program("trovanix", "old program");
  Program("Updater/helper.bin", "old helper");
  Entry helper;
  // The part before '/' is the server folder ("tools"), so the archive comes from
  // "/tools/helper.zip"; the rest, with a backslash, is the local path, installed as
  // "Updater/helper.bin".
  helper.filename = "tools/Updater\\helper.bin";
  helper.sha256 = PublishZip("tools/helper.zip", {{"helper.bin", "new helper"}});
  // A data file is delivered as it is, here into a subfolder still missing.
  Publish(List({ProgramEntry(), helper, PublishPlain("Data\\rules.xml", "<rules/>")}));

  updater.FillInstalledVersions();
  updater.FillInstalledVersions();  // the list is built anew, not appended to
  ASSERT_EQ(updater.m_arrInstalledVersions.size(), 1u);
  EXPECT_EQ(updater.m_arrInstalledVersions[0].m_strFileName, "trovanix");
  // Entries keep the list's order, so index 1 is the helper.
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  ASSERT_EQ(updater.m_arrUpdates.size(), 3u);
  EXPECT_EQ(updater.m_arrUpdates[1].m_strServerFolder, "tools");
  EXPECT_EQ(updater.m_arrUpdates[1].m_strFileName, "Updater\\helper.bin");

  // The progress fields hold the last report only, and rules.xml is the last file downloaded,
  // hence the name and the 100 percent checked below.
  EXPECT_TRUE(updater.DownloadUpdates(CUpdater::kServerPath, &ui));
  for (const tagINFOVERSION& e : updater.m_arrUpdates) EXPECT_EQ(e.m_strStatus, "Downloaded");
  EXPECT_EQ(ui.downloading, "Downloading /dwnld/updates/trovanix8/x86/rules.xml");
  // All files here are under one kilobyte, so both sizes read "0.x kb", followed by a rate with
  // one decimal.
  EXPECT_TRUE(std::regex_match(ui.amount, std::regex(R"(0\.\d kb of 0\.\d kb \(\d+\.\d kb/s\))")))
      << ui.amount;
  EXPECT_EQ(ui.percent, 100);
  // Requests lists one path per line; matching the trailing "\n" stops a longer path from passing
  // as a prefix.
  const std::string requests = Peer().server->Requests();
  EXPECT_NE(requests.find("/dwnld/updates/trovanix8/x86/trovanix.zip\n"), std::string::npos);
  EXPECT_NE(requests.find("/tools/helper.zip\n"), std::string::npos);

  std::vector<std::string> debug;
  // Captures debug output only around the install, so the expected list holds exactly one line per
  // installed file, in list order.
  SetDebugOutputForTest([&debug](const std::string& line) { debug.push_back(line); });
  EXPECT_TRUE(updater.InstallUpdates());
  SetDebugOutputForTest(nullptr);
  // The operating system's version given is 0:0.
  EXPECT_EQ(debug, (std::vector<std::string>{"Update File " + Prog("trovanix") + " 0:0",
                                             "Update File " + Prog("Updater/helper.bin") + " 0:0",
                                             "Update File " + Prog("Data/rules.xml") + " 0:0"}));
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
  // A replaced file is kept beside it as its full name plus ".old".
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix.old")), "old program");
  EXPECT_EQ(testenv::ReadFile(Prog("Updater/helper.bin")), "new helper");
  EXPECT_EQ(testenv::ReadFile(Prog("Updater/helper.bin.old")), "old helper");
  EXPECT_EQ(testenv::ReadFile(Prog("Data/rules.xml")), "<rules/>");
  // After the install, the plain file is no longer in the downloads folder.
  EXPECT_FALSE(platform::PathExists(Prog("updates/rules.xml")));
  struct stat st {};
  ASSERT_EQ(::stat(Prog("trovanix").c_str(), &st), 0);
  // The new program keeps the 0755 mode that Program gave the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(platform::PathExists(Prog("updates/trovanix.zip")));
  EXPECT_TRUE(ui.messages.empty());

  // FinishCheck removes the downloads folder and stores the check result in registry value "6"
  // under "V3".
  EXPECT_TRUE(updater.FinishCheck());
  EXPECT_FALSE(platform::PathExists(Prog("updates")));
  CRegistry registry;
  registry.SetCompanyKey("BRIVANE\\TROVANIX");
  std::vector<uint8_t> value;
  ASSERT_TRUE(registry.ReadBinary("V3", "6", value, false));
  // The record is 12 bytes: an 8-byte double date, then a 4-byte status; memcpy reads them without
  // assuming alignment.
  ASSERT_EQ(value.size(), 12u);
  double date = 0;
  int32_t status = -1;
  std::memcpy(&date, value.data(), 8);
  std::memcpy(&status, value.data() + 8, 4);
  EXPECT_EQ(status, 0);
  // Days since 30 December 1899 of the local time: within a day of now.
  const double now = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
  EXPECT_LT(std::fabs(date - now), 1.0);
  const std::string text = updater.GetLastCheckTime();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d \d\d-\d\d-\d{4})"))) << text;
  char today[16];
  const std::time_t t = std::time(nullptr);
  std::strftime(today, sizeof today, "%d-%m-%Y", std::localtime(&t));
  // The text is "hh:mm:ss dd-mm-yyyy"; substr(9) skips the time and its space, leaving the date to
  // compare with today.
  EXPECT_EQ(text.substr(9), today);
}

// Before any check is stored the text is empty; removing the server value makes GetUpdateServer
// fall back to its built-in host.
TEST_F(Updater, LastCheckTimeIsEmptyUntilStoredAndServerHasADefault) {
  EXPECT_EQ(updater.GetLastCheckTime(), "");
  EXPECT_TRUE(updater.SetLastCheckTime());
  EXPECT_FALSE(updater.GetLastCheckTime().empty());
  CRegistry registry;
  registry.SetCompanyKey("BRIVANE\\TROVANIX");
  registry.WriteString("V3", CUpdater::kServerValue, std::nullopt);
  EXPECT_EQ(CUpdater::GetUpdateServer(), "updates.example.com");
}

// Each row serves a list whose signature does not hold: none, a signature by another key, and a
// signature of the list before a section was added. Each must be refused with nothing offered,
// downloaded, installed or saved.
TEST_F(Updater, ListWithoutValidSignatureOffersNothing) {
  Program("trovanix", "old program");
  const std::string list = List({ProgramEntry()});
  struct Row {
    const char* name;
    std::string listServed;
    std::string signature;
  };
  const std::vector<Row> rows = {
      {"unsigned", list, ""},
      {"signed by another key", list, Peer().Sign(list, "other")},
      {"list changed after signing", list + "[2]\nTitle=x\n", Peer().Sign(list)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer().server->Put(kServerPath + "updates.txt", row.listServed);
    Peer().server->Put(kServerPath + "updates.txt.sig", row.signature);
    EXPECT_FALSE(updater.ReadUpdateList(CUpdater::kServerPath));
    EXPECT_TRUE(updater.ListSignatureFailed());
    EXPECT_TRUE(updater.m_arrUpdates.empty());
    // These run on an empty update array, so neither may touch the program file.
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    updater.InstallUpdates();
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
    EXPECT_FALSE(platform::PathExists(Prog("trovanix.old")));
    // Nothing of a list is written before its signature holds.
    EXPECT_FALSE(platform::PathExists(Prog("updates/updates.txt")));
  }
  EXPECT_NE(Log().find("no valid signature"), std::string::npos);
  // A correctly signed list reads, clears the failure flag and is saved in the downloads folder.
  Publish(list);
  EXPECT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  EXPECT_FALSE(updater.ListSignatureFailed());
  EXPECT_EQ(testenv::ReadFile(Prog("updates/updates.txt")), list);
}

// The archive is published again with other content after its SHA-256 went into the signed list,
// so the download no longer matches that hash.
TEST_F(Updater, TamperedArchiveIsNotInstalled) {
  Program("trovanix", "old program");
  Publish(List({ProgramEntry()}));
  // The archive on the server changes after the list was signed.
  PublishZip(kServerPath + "trovanix.zip", {{"trovanix", "evil program"}});
  updater.FillInstalledVersions();
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  // The mismatch fails the install, keeps the old program without an old copy, and removes the
  // downloaded archive.
  EXPECT_FALSE(updater.InstallUpdates());
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
  EXPECT_FALSE(platform::PathExists(Prog("trovanix.old")));
  EXPECT_FALSE(platform::PathExists(Prog("updates/trovanix.zip")));
  EXPECT_NE(Log().find("does not match its SHA-256"), std::string::npos);
}

TEST_F(Updater, ArchiveEntriesOutsideTheTargetFolderAreRefused) {
  Program("trovanix", "old program");
  // Each row adds one archive entry beside the real program: a parent climb, an absolute path, a
  // nested climb, and a name ending in '@', which the log check below expects to be refused as a
  // link.
  const std::vector<std::pair<std::string, std::string>> rows = {{"../x", "escaped"},
                                                                 {"/etc/x", "escaped"},
                                                                 {"sub/../../x", "escaped"},
                                                                 {"link@", "/etc/passwd"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    Entry e;
    e.filename = "trovanix";
    e.sha256 = PublishZip(kServerPath + "trovanix.zip", {{"trovanix", "new program"}, row});
    Publish(List({e}));
    ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    // One bad entry refuses the whole archive, so even the program in it is not installed.
    EXPECT_FALSE(updater.InstallUpdates());
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
    EXPECT_FALSE(platform::PathExists(root / "x"));
    EXPECT_FALSE(platform::PathExists(platform::MachinePath("etc/x")));
  }
  EXPECT_NE(Log().find("would leave the target folder"), std::string::npos);
  EXPECT_NE(Log().find("is a link"), std::string::npos);
}

// One entry has no file on the server. The other is sent with a body shorter than announced; its
// ServerLink makes the request "/short/cut.zip".
TEST_F(Updater, FailedDownloadLeavesEntryAddedWithoutPartialFile) {
  Program("trovanix", "old program");
  Entry missing;
  missing.filename = "missing.bin";
  missing.sha256 = std::string(64, 'A');
  Entry shortBody;
  shortBody.filename = "cut.bin";
  shortBody.extra = "ServerLink=short\n";  // "/short/cut.zip": a body shorter than announced
  shortBody.sha256 = PublishZip("cut.zip", {{"cut.bin", std::string(5000, 'c')}});
  Publish(List({missing, shortBody}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  ASSERT_EQ(updater.m_arrUpdates.size(), 2u);
  // Failed downloads leave both entries in the "Added" state, and no partial archive stays in the
  // downloads folder.
  for (const tagINFOVERSION& e : updater.m_arrUpdates) EXPECT_EQ(e.m_strStatus, "Added");
  EXPECT_NE(Peer().server->Requests().find("/short/cut.zip\n"), std::string::npos);
  EXPECT_FALSE(platform::PathExists(Prog("updates/missing.zip")));
  EXPECT_FALSE(platform::PathExists(Prog("updates/cut.zip")));
  // With nothing downloaded there is nothing to install, so the install reports failure and
  // creates no file.
  EXPECT_FALSE(updater.InstallUpdates());
  EXPECT_FALSE(platform::PathExists(Prog("cut.bin")));
}

// Checks which list entries are offered (m_nOffer 1), withdrawn (0), or dropped while the list is
// read, against the installed program and a hand-made data entry.
TEST_F(Updater, OfferTest) {
  Program("trovanix", "installed program");
  CMD5Digest md5;
  const std::string installedMd5 = md5.DigestFile(Prog("trovanix"));
  updater.FillInstalledVersions();
  ASSERT_EQ(updater.m_arrInstalledVersions.size(), 1u);
  EXPECT_EQ(updater.m_arrInstalledVersions[0].m_strMD5, installedMd5);
  // An installed data file with a version, as the page would list it.
  tagINFOVERSION data;
  data.m_strFileName = "Rules.MDB";
  data.m_strVersion = "8.0.1";
  data.m_strMD5 = std::string(32, '1');
  updater.m_arrInstalledVersions.push_back(data);

  const std::string sha(64, 'a');
  const std::string other(32, 'F');
  struct Row {
    Entry entry;
    const char* expect;  // "offered", "withdrawn" or "skipped"
  };
  auto E = [](const char* title, const char* version, const char* filename, std::string md5,
              std::string sha256) {
    Entry e;
    e.title = title;
    e.version = version;
    e.filename = filename;
    e.md5 = std::move(md5);
    e.sha256 = std::move(sha256);
    return e;
  };
  const std::vector<Row> rows = {
      {E("Same file", "9.9.9", "trovanix", ToLowerAscii(installedMd5), sha), "withdrawn"},
      {E("Other file", "1.0", "TROVANIX", other, sha), "offered"},
      {E("Data file, same version", "8 01", "rules.mdb", other, sha), "withdrawn"},
      {E("Data file, new version", "8.0.2", "rules.mdb", other, sha), "offered"},
      {E("Not installed", "1.0", "folder/new.xml", other, sha), "offered"},
      {E("No folder after one with", "1.0", "plain.xml", other, sha), "offered"},
      {E("No MD5", "1.0", "nomd5.bin", "", sha), "skipped"},
      {E("No SHA-256", "1.0", "nosha.bin", other, ""), "skipped"},
      {E("", "1.0", "notitle.bin", other, sha), "skipped"},
      {E("Leaves the folder", "1.0", "..\\up.bin", other, sha), "skipped"},
  };
  std::vector<Entry> entries;
  for (const Row& row : rows) entries.push_back(row.entry);
  Publish(List(entries));
  EXPECT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  std::map<std::string, const tagINFOVERSION*> read;
  // Keys by title; the one untitled row is dropped before this point, so no two rows share a key.
  for (const tagINFOVERSION& e : updater.m_arrUpdates) read[e.m_strTitle] = &e;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry.title);
    const auto it = read.find(row.entry.title);
    if (std::string(row.expect) == "skipped") {
      EXPECT_EQ(it, read.end());
      continue;
    }
    ASSERT_NE(it, read.end());
    EXPECT_EQ(it->second->m_nOffer, std::string(row.expect) == "offered" ? 1 : 0);
  }
  EXPECT_EQ(read["Not installed"]->m_strServerFolder, "folder");
  EXPECT_EQ(read["No folder after one with"]->m_strServerFolder, "");
  EXPECT_EQ(read["Data file, new version"]->m_nReplace, 0);
  EXPECT_EQ(read["Other file"]->m_nReplace, 1);

  // A header that declares zero sections, followed by a section, makes the whole read fail.
  Publish("[UPDATES]\nnum=0\n" + List({ProgramEntry()}).substr(List({ProgramEntry()}).find("[1]")));
  EXPECT_FALSE(updater.ReadUpdateList(CUpdater::kServerPath));
}

// The updater must refuse to replace a program file that the package manager's file lists name.
TEST_F(Updater, ProgramOwnedByThePackageManagerIsNotUpdated) {
  Program("trovanix", "old program");
  Publish(List({ProgramEntry()}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  EXPECT_FALSE(updater.ProgramFilesManaged());
  testenv::TempDir other(false);
  platform::MakeDirs(platform::MachinePath("var/lib/dpkg/info"));
  // A file list holds one path per line; naming the program's path is enough to make
  // ProgramFilesManaged true.
  testenv::WriteFile(platform::MachinePath("var/lib/dpkg/info/trovanix.list"),
                     "/.\n/usr\n" + Prog("trovanix") + "\n");
  EXPECT_TRUE(updater.ProgramFilesManaged());
  // The refusal comes after a successful download, leaves the program as it was, and logs
  // kManagedText.
  EXPECT_FALSE(updater.InstallUpdates());
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
  EXPECT_FALSE(platform::PathExists(Prog("trovanix.old")));
  EXPECT_NE(Log().find(CUpdater::kManagedText), std::string::npos);
}

// Every file below `folder` with its content ("name@" for a link), to show
// that nothing outside the program folder changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Keys are paths relative to folder; for a folder given without a trailing slash they begin with
  // '/'. Links are recorded as "name@" with their target and are not followed; folders themselves
  // are not recorded.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().string().substr(folder.size());
    if (e.is_symlink())
      files[rel + "@"] = std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[rel] = testenv::ReadFile(e.path().string());
  }
  return files;
}

// Names of staged or kept copies left anywhere below `folder`, sorted.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // Matches ".tmp" or ".old" anywhere in a name, so "trovanix.tmp…" and "x.old" both count; the
    // full paths are sorted so results compare exactly.
    if (name.find(".tmp") != std::string::npos || name.find(".old") != std::string::npos)
      names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Before each run a row plants a link from inside the program folder to a folder outside. The
// whole flow, including clean-up, must leave every file outside unchanged.
TEST_F(Updater, PlantedLinksWriteAndDeleteNothingOutsideTheProgramFolder) {
  const std::string outside = root / "outside";
  const std::string prog = app.m_strProgramFolder;
  auto link = [&](const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), Prog(rel).c_str()), 0) << rel;
  };
  Entry lib;
  lib.filename = "lib\\evil.so";
  lib.sha256 = PublishZip(kServerPath + "evil.zip", {{"evil.so", "evil"}});
  Entry through;
  through.filename = "trovanix";
  through.sha256 = PublishZip("through/trovanix.zip", {{"trovanix", "new"}, {"sub/x.so", "x"}});
  through.extra = "ServerLink=through\n";
  // Published once: a zip made again a second later differs in its entry times.
  const Entry program = ProgramEntry();
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::function<void()> plant;
    bool installed;
  };
  // Each row sets whether the install still succeeds. A link at the old copy is replaced rather
  // than written through, and a link at a download name is avoided; in every other row the install
  // fails.
  const std::vector<Row> rows = {
      {"subfolder", {lib}, [&] { link(outside, "lib"); }, false},
      {"folder inside an archive", {through}, [&] { link(outside, "sub"); }, false},
      {"target file",
       {program},
       [&] {
         platform::RemoveFile(Prog("trovanix"));
         link(outside + "/victim", "trovanix");
       },
       false},
      {"old copy", {program}, [&] { link(outside + "/victim", "trovanix.old"); }, true},
      {"downloads folder", {program}, [&] { link(outside, "updates"); }, false},
      {"file in the downloads folder",
       {program},
       [&] {
         platform::MakeDirs(Prog("updates"));
         link(outside + "/victim", "updates/trovanix.zip");
         testenv::WriteFile(Prog("updates/keep.txt"), "not downloaded");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from empty program and outside folders; the outside one is filled with
    // decoys named as files the updater writes.
    std::filesystem::remove_all(prog);
    std::filesystem::remove_all(outside);
    platform::MakeDirs(outside);
    for (const char* name : {"victim", "updates.txt", "updates.txt.sig", "trovanix.zip", "x.so"})
      testenv::WriteFile(outside + "/" + name, "outside");
    Program("trovanix", "old program");
    row.plant();
    const std::map<std::string, std::string> before = Snapshot(outside);
    Publish(List(row.entries));

    updater.FillInstalledVersions();
    updater.ReadUpdateList(CUpdater::kServerPath);
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    EXPECT_EQ(updater.InstallUpdates(), row.installed);
    // The page's clean-up.
    updater.RemoveDownloads();
    updater.FinishCheck();

    EXPECT_EQ(Snapshot(outside), before);
    // When the planted link sits at the program's own name, reading through it would read the
    // decoy, so the content is checked only otherwise.
    if (!platform::IsSymlink(Prog("trovanix"))) {
      EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), row.installed ? "new program" : "old program");
    }
  }
  EXPECT_FALSE(platform::IsSymlink(Prog("updates/trovanix.zip")));
  // A file the updater did not download survives RemoveDownloads and FinishCheck.
  EXPECT_EQ(testenv::ReadFile(Prog("updates/keep.txt")), "not downloaded");
  EXPECT_NE(Log().find("meets a link"), std::string::npos);
  EXPECT_NE(Log().find(Prog("trovanix") + " is a link"), std::string::npos);
  EXPECT_NE(Log().find("the folder " + Prog("updates/") + " cannot be used"), std::string::npos);
}

// Each row fails partway through an update of several files. The update must then leave every file
// and the earlier old copy exactly as before, with no staged or kept copies behind.
TEST_F(Updater, AnUpdateInstallsWholeOrNotAtAll) {
  Entry helper;
  helper.filename = "Updater\\helper.bin";
  helper.sha256 = PublishZip(kServerPath + "helper.zip", {{"helper.bin", "new helper"}});
  Entry longName;
  longName.filename = "trovanix";
  longName.sha256 = PublishZip(
      "long/trovanix.zip",
      {{"trovanix", "new program"}, {"first.bin", "new first"}, {std::string(4000, 'x'), "x"}});
  longName.extra = "ServerLink=long\n";
  Entry leaves;
  leaves.filename = "Updater\\helper.bin";
  leaves.sha256 = PublishZip("leaves/helper.zip", {{"helper.bin", "new helper"}, {"../x", "x"}});
  leaves.extra = "ServerLink=leaves\n";
  // Published once: a zip made again a second later differs in its entry times.
  const Entry program = ProgramEntry();
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::function<void()> prepare;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"second file of an archive", {longName}, [] {}, "is too long"},
      {"second entry", {program, leaves}, [] {}, "would leave the target folder"},
      // Its old copy cannot be replaced: found only while renaming.
      {"rename of the second entry",
       {program, helper},
       [&] { platform::MakeDirs(Prog("Updater/helper.bin.old/full")); },
       "were put back"},
      // The next start would not obey its journal there.
      {"program folder that others can write to",
       {program},
       [&] { ::chmod(app.m_strProgramFolder.c_str(), 01777); },
       "prog/ can be written by other users"},
      {"target folder that others can write to",
       {program, helper},
       [&] { ::chmod(Prog("Updater").c_str(), 0777); },
       "cannot stage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(app.m_strProgramFolder);
    Program("trovanix", "old program");
    // The earlier old copy must survive a failed update; it is replaced only by a successful one.
    Program("trovanix.old", "earlier program");  // kept by an earlier update
    Program("first.bin", "old first");
    Program("Updater/helper.bin", "old helper");
    row.prepare();
    Publish(List(row.entries));
    ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    EXPECT_FALSE(updater.InstallUpdates());
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix.old")), "earlier program");
    EXPECT_EQ(testenv::ReadFile(Prog("first.bin")), "old first");
    EXPECT_EQ(testenv::ReadFile(Prog("Updater/helper.bin")), "old helper");
    // Removes what setup and the rows planted, so any name still left with ".tmp" or ".old" came
    // from the failed update.
    std::filesystem::remove_all(Prog("Updater/helper.bin.old"));
    std::filesystem::remove(Prog("trovanix.old"));
    EXPECT_EQ(Leftovers(app.m_strProgramFolder), std::vector<std::string>{});
    EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
  }
}

// Makes the `failing`-th link or rename of an install fail (0: none), and
// with `rollbackToo` the rename after it as well.
struct FailingStep {
  // Counts only "link" and "rename" steps. The failing-th returns EIO; with rollbackToo, the step
  // after it also fails with EACCES when it is a rename. FailingStep(4, true) fails step 4 and a
  // rename at step 5. Returning 0 lets a step run.
  explicit FailingStep(int failing, bool rollbackToo = false) {
    SetStagingProbeForTest([this, failing, rollbackToo](const char* step, const std::string&) {
      if (std::string(step) != "link" && std::string(step) != "rename") return 0;
      ++steps;
      if (steps == failing) return EIO;
      return rollbackToo && steps == failing + 1 && std::string(step) == "rename" ? EACCES : 0;
    });
  }
  // Clears the probe when the object goes out of scope, so a failed assertion does not leave it
  // set.
  ~FailingStep() { SetStagingProbeForTest(nullptr); }
  int steps = 0;
};

// The files below the program folder but the downloads.
std::map<std::string, std::string> Installed(const std::string& prog) {
  std::map<std::string, std::string> files = Snapshot(prog);
  for (auto it = files.begin(); it != files.end();)
    it = it->first.rfind("updates/", 0) == 0 ? files.erase(it) : std::next(it);
  return files;
}

// Makes link and rename step 1, 2, 3 and so on fail in turn until an install gets through; every
// failed attempt must leave the installed files as they were.
TEST_F(Updater, EveryFailingStepOfAnInstallPutsBackEveryFileAndOldCopy) {
  Program("trovanix", "old program");
  Program("trovanix.old", "earlier program");
  Program("tool.bin", "old tool");
  Program("tool.xml", "<old/>");
  Program("tool.old", "earlier tool");
  // Two targets share the stem "tool".
  Entry tool;
  tool.filename = "tool.bin";
  tool.sha256 = PublishZip(kServerPath + "tool.zip", {{"tool.bin", "new tool"}});
  Publish(List({ProgramEntry(), tool, PublishPlain("tool.xml", "<new/>")}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  const std::map<std::string, std::string> before = Installed(app.m_strProgramFolder);

  int failing = 1;
  for (;; ++failing) {
    SCOPED_TRACE(failing);
    // Keeps the log size so only this attempt's lines are checked.
    const size_t logged = Log().size();
    bool installed = false;
    {
      FailingStep step(failing);
      // Each attempt reuses the downloads of the first, so a failed install here must keep them
      // for the next.
      installed = updater.InstallUpdates();
    }
    if (installed) break;
    // Caps the loop in case installs never succeed.
    ASSERT_LT(failing, 30);
    EXPECT_EQ(Installed(app.m_strProgramFolder), before);
    // The log says a file was put back only when one was.
    const std::string log = Log().substr(logged);
    const bool putBack = log.find("Updater put back ") != std::string::npos;
    EXPECT_EQ(log.find("the files replaced before were put back") != std::string::npos, putBack)
        << log;
    EXPECT_NE(log.find("nothing of this update is installed"), std::string::npos) << log;
    // The first step fails before any file is replaced, so there is nothing to put back or to
    // report as put back.
    if (failing == 1) {
      EXPECT_FALSE(putBack);
    } else if (putBack) {
      EXPECT_NE(log.find("Updater put back " + Prog("trovanix") + "\n"), std::string::npos);
    }
  }
  // Three renames into place, then the old copies: the last steps failed too.
  EXPECT_GE(failing, 9);
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix.old")), "old program");
  EXPECT_EQ(testenv::ReadFile(Prog("tool.bin")), "new tool");
  EXPECT_EQ(testenv::ReadFile(Prog("tool.bin.old")), "old tool");
  // Old copies append ".old" to the full name, so "tool.bin.old" is made and "tool.old" stays
  // untouched.
  EXPECT_EQ(testenv::ReadFile(Prog("tool.old")), "earlier tool");  // no copy of these files
  EXPECT_EQ(testenv::ReadFile(Prog("tool.xml")), "<new/>");
  EXPECT_EQ(testenv::ReadFile(Prog("tool.xml.old")), "<old/>");
  EXPECT_EQ(Leftovers(app.m_strProgramFolder),
            (std::vector<std::string>{Prog("tool.bin.old"), Prog("tool.old"), Prog("tool.xml.old"),
                                      Prog("trovanix.old")}));
  EXPECT_NE(Log().find("removed old file " + Prog("trovanix.old")), std::string::npos);
  EXPECT_NE(
      Log().find("installed tool.xml to " + Prog("tool.xml") + " old copy " + Prog("tool.xml.old")),
      std::string::npos);
}

// FailingStep(4, true) fails the second file's rename with EIO and the rename that would put the
// program back with EACCES.
TEST_F(Updater, ARollbackThatFailsSaysSo) {
  Program("trovanix", "old program");
  Program("helper.bin", "old helper");
  Entry helper;
  helper.filename = "helper.bin";
  helper.sha256 = PublishZip(kServerPath + "helper.zip", {{"helper.bin", "new helper"}});
  Publish(List({ProgramEntry(), helper}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  {
    // The rename of the second file fails, and so does putting the first back.
    FailingStep step(4, true);
    EXPECT_FALSE(updater.InstallUpdates());
  }
  const std::string log = Log();
  // The log must report the partial install, not a full restore.
  EXPECT_NE(log.find("cannot put back " + Prog("trovanix") + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("could not be put back, this update is installed in part"), std::string::npos);
  EXPECT_EQ(log.find("were put back"), std::string::npos);
  EXPECT_EQ(log.find("Updater put back"), std::string::npos);
  EXPECT_EQ(testenv::ReadFile(Prog("helper.bin")), "old helper");
  // The replaced program stays under its temporary name, which the log
  // names, and the journal with it; the next start puts it back.
  std::string kept;
  // Finds the file holding the replaced program to learn the temporary name it was kept under.
  for (const auto& [name, content] : Installed(app.m_strProgramFolder))
    if (content == "old program") kept = name;
  ASSERT_EQ(kept.rfind("trovanix.tmp", 0), 0u) << kept;
  EXPECT_NE(log.find("keeps " + Prog(kept) + ", which holds the replaced " + Prog("trovanix") +
                     ", until it is put back"),
            std::string::npos)
      << log;
  // The journal stays, so Recover can finish the rollback: both files end as they were, with no
  // temporary copy left.
  EXPECT_TRUE(platform::PathExists(Prog("update.journal")));
  EXPECT_TRUE(CUpdateJournal::Recover(app, app.m_strProgramFolder));
  EXPECT_EQ(Installed(app.m_strProgramFolder),
            (std::map<std::string, std::string>{{"helper.bin", "old helper"},
                                                {"trovanix", "old program"}}));
  EXPECT_NE(Log().find("Updater put back " + Prog("trovanix") + "\n"), std::string::npos);
  EXPECT_NE(Log().find("Updater: an interrupted update was undone.\n"), std::string::npos);
}

TEST_F(Updater, BoundsOnWhatAListAndAServerCanAsk) {
  Program("trovanix", "old program");
  const std::string list = List({ProgramEntry()});
  const std::string entries = list.substr(list.find("[1]"));
  // Counts at INT_MAX, past 64 bits, and one past the 10000 cap are refused outright, without
  // counting as a signature failure and without offering anything.
  for (const char* num : {"2147483647", "99999999999999999999", "10001"}) {
    SCOPED_TRACE(num);
    Publish("[UPDATES]\nnum=" + std::string(num) + "\n" + entries);
    EXPECT_FALSE(updater.ReadUpdateList(CUpdater::kServerPath));
    EXPECT_FALSE(updater.ListSignatureFailed());
    EXPECT_TRUE(updater.m_arrUpdates.empty());
  }
  EXPECT_NE(Log().find("more than 10000; nothing is offered"), std::string::npos);
  // num is a cap, not a count: 10000 with a single section still reads.
  Publish("[UPDATES]\nnum=10000\n" + entries);
  EXPECT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));

  // A list is held in memory up to 1 MiB and for at most its time cap
  // (shortened here); a failed one leaves nothing in the updates folder.
  updater.m_nListTimeoutMs = 2000;
  struct Row {
    const char* name;
    std::string serverPath;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"a signed list of 2 MiB", "large/", "Maximum file size exceeded"},
      // About 2 KB a second for 100 seconds: above the speed floor.
      {"a list dripping in", "drip/0.0005/200000/", "timed out"},
  };
  // 2 << 20 bytes is 2 MiB, twice the 1 MiB limit; the signature is valid, so only the size
  // refuses it.
  Peer().server->Put("large/updates.txt", list + std::string(2 << 20, '#'));
  Peer().server->Put("large/updates.txt.sig", Peer().Sign(list + std::string(2 << 20, '#')));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t logged = Log().size();
    // Each failure logs the failed download and its reason, and leaves no list in the downloads
    // folder.
    EXPECT_FALSE(updater.ReadUpdateList(row.serverPath));
    EXPECT_FALSE(updater.ListSignatureFailed());
    EXPECT_FALSE(platform::PathExists(Prog("updates/updates.txt")));
    const std::string log = Log().substr(logged);
    EXPECT_NE(log.find("download of " + row.serverPath + "updates.txt failed"), std::string::npos)
        << log;
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
  }
  // Sets the cap to 120000 ms for the rest of the test.
  updater.m_nListTimeoutMs = 120000;

  // A signature file of more than a few kilobytes is not even downloaded whole.
  Peer().server->Put(kServerPath + "updates.txt", list);
  // 8000 extra bytes put the signature file over its size limit, which counts as a signature
  // failure.
  Peer().server->Put(kServerPath + "updates.txt.sig", Peer().Sign(list) + std::string(8000, 's'));
  EXPECT_FALSE(updater.ReadUpdateList(CUpdater::kServerPath));
  EXPECT_TRUE(updater.ListSignatureFailed());

  // An archive that unpacks to more than the cap installs nothing.
  Entry big;
  big.filename = "trovanix";
  // 300000 zero bytes compress to a small archive, so the download passes; unpacking then exceeds
  // m_nMaxBytes of 200000, and nothing is installed.
  big.sha256 = PublishZip(kServerPath + "trovanix.zip", {{"trovanix", std::string(300000, '\0')}});
  Publish(List({big}));
  updater.m_Internet.m_nMaxBytes = 200000;
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  EXPECT_FALSE(updater.InstallUpdates());
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
  EXPECT_EQ(Leftovers(app.m_strProgramFolder), std::vector<std::string>{});
  EXPECT_NE(Log().find("the archive unpacks to more than 200000 bytes"), std::string::npos);
}

TEST_F(Updater, AHardLinkPlantedDuringADownloadIsNeverWrittenThrough) {
  Program("trovanix", "old program");
  const std::string victim = root / "victim";
  testenv::WriteFile(victim, "not the updater's");
  // The archive is answered only once the gate file exists, so the link is
  // planted after the download began and before its body arrives.
  static int run = 0;
  // The peer is shared, so the pid and a counter across calls make the gate name unique.
  const std::string gate = "gate-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
  Entry e = ProgramEntry();
  e.extra = "ServerLink=gate/" + gate + "\n";
  // Serves the archive that ProgramEntry just wrote to made.zip, reached through the gate path in
  // ServerLink.
  Peer().server->Put("trovanix.zip", testenv::ReadFile(root / "made.zip"));
  Publish(List({e}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  bool planted = false;
  std::thread planter([&] {
    // Polls for up to 3000 × 10 ms, about 30 s, for the gated request, then links the decoy at the
    // download's name while the body is still held back.
    for (int i = 0; i < 3000; ++i) {
      if (Peer().server->Requests().find("/gate/" + gate + "/trovanix.zip\n") !=
          std::string::npos) {
        planted = ::link(victim.c_str(), Prog("updates/trovanix.zip").c_str()) == 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Opens the gate even when nothing was planted, so the download cannot hang.
    Peer().server->Put(gate, "");
  });
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  planter.join();
  ASSERT_TRUE(planted);
  // The decoy keeps its content after the download and after the install, so the downloaded body
  // was not written through the hard link.
  EXPECT_EQ(testenv::ReadFile(victim), "not the updater's");
  EXPECT_TRUE(updater.InstallUpdates());
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
  EXPECT_EQ(testenv::ReadFile(victim), "not the updater's");
}

TEST_F(Updater, AnUpdateOfManyFilesInstallsUnderTheDefaultOpenFileLimit) {
  Program("trovanix", "old program");
  std::vector<std::pair<std::string, std::string>> files = {{"trovanix", "new program"}};
  // 1100 files plus the program: odd numbers sit in the top folder, even ones in "plugins/", and
  // the first 100 already exist, so both new and replaced files are covered.
  for (int i = 0; i < 1100; ++i) {
    const std::string name = Format(i % 2 ? "p%04d.so" : "plugins/p%04d.so", i);
    if (i < 100) Program(name, "old");
    files.push_back({name, "new " + std::to_string(i)});
  }
  Entry e;
  e.filename = "trovanix";
  e.sha256 = PublishZip(kServerPath + "trovanix.zip", files);
  Publish(List({e}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit limited = saved;
  // Lowers the soft limit to 1024 descriptors, or to the hard limit if that is lower, which is
  // fewer than the 1101 files installed.
  limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  const bool installed = updater.InstallUpdates();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(installed) << Log();
  for (const auto& [name, content] : files)
    ASSERT_EQ(testenv::ReadFile(Prog(name)), content) << name;
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix.old")), "old program");
  EXPECT_EQ(Leftovers(app.m_strProgramFolder), std::vector<std::string>{Prog("trovanix.old")});
}

// An exit code that work never returns, which tells a simulated crash apart from the 0 or 1 of a
// finished install.
constexpr int kKilled = 99;

// Runs `work` in a child process that ends at the `n`-th step of staging,
// commit or settling, as a crash would (exit code kKilled); else the exit
// code `work` gives.
int KilledAtStep(int n, const std::function<int()>& work) {
  // The child runs on a copy of the parent's memory, so only the files on disk change; the
  // parent's updater object stays as it was.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int steps = 0;
    SetStagingProbeForTest([&steps, n](const char*, const std::string&) {
      // Counts every probed step of any kind; _exit ends the child without destructors or exit
      // handlers, as a crash would.
      if (++steps == n) ::_exit(kKilled);
      return 0;
    });
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process that runs `work` and stops before the step of staging,
// commit or settling that `holdHere` picks, until Go(); from there it ends
// as a crash would (exit code kKilled) at the `killAfter`-th step after that
// one (0: never).
class HeldAtStep {
 public:
  // up carries the child's "held" byte to the parent; down is only ever closed by the parent,
  // which makes the child's blocked read return 0 and go on.
  HeldAtStep(std::function<bool(const char* step)> holdHere, int killAfter,
             const std::function<int()>& work) {
    int up[2], down[2];
    // If a pipe cannot be made, pid_ stays -1, so Held returns false and Go returns -1.
    if (::pipe2(up, O_CLOEXEC) != 0) return;
    if (::pipe2(down, O_CLOEXEC) != 0) {
      ::close(up[0]);
      ::close(up[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      int after = -1;
      SetStagingProbeForTest([&](const char* step, const std::string&) {
        // The step that holds sets after to 0, so the killAfter-th step after it ends the child;
        // with killAfter 0, ++after never equals it.
        if (after < 0 && holdHere(step)) {
          char c = 0;
          // A broken pipe ends the child as a crash, so it never runs on unsynchronised.
          if (::write(up[1], "h", 1) != 1 || ::read(down[0], &c, 1) < 0) ::_exit(kKilled);
          after = 0;
        } else if (after >= 0 && ++after == killAfter) {
          ::_exit(kKilled);
        }
        return 0;
      });
      ::_exit(work());
    }
    ::close(up[1]);
    ::close(down[0]);
    up_.reset(up[0]);
    down_.reset(down[1]);
  }
  // Releases and reaps the child even when an assertion left the test early.
  ~HeldAtStep() { Go(); }
  // Whether the child stopped at its step; false when it ended before.
  bool Held() {
    char c = 0;
    // If the child ends without holding, its end of up is closed and read returns 0.
    return pid_ > 0 && ::read(up_.get(), &c, 1) == 1;
  }
  // Lets the child go on; its exit code.
  int Go() {
    // Closing the write end releases a held child; further calls return the stored code, since
    // pid_ is then -1.
    down_.reset();
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
  platform::UniqueFd up_, down_;
};

// Installs `files` (a path below the program folder `prog` and its
// content), each as an entry of its own, through staging and commit; 0 when
// committed.
int InstallDirectly(CAppCore& app, const std::string& prog,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  // Skips the list and downloads: each file goes straight through staging as an entry of its own,
  // then Commit, with the same probed steps as a real install.
  const platform::UniqueFd folder = platform::OpenFolder(prog);
  CUpdateStaging staging(app, folder.get(), prog, 0, 0);
  std::string error;
  for (const auto& file : files) {
    const std::string& path = file.first;
    const std::string& content = file.second;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    // "lib/helper.so" is staged as folder "lib", name "helper.so"; a name without '/' gets an
    // empty folder.
    staging.BeginEntry(slash == std::string::npos ? "" : path.substr(0, slash), name);
    const auto fill = [&content](int fd, std::string&) {
      return platform::WriteAll(fd, content.data(), content.size()) == 0;
    };
    // The fill callback writes the content into the staged file's descriptor; a staging failure
    // returns 1 before Commit.
    if (!staging.StageFile(name, true, fill, error)) return 1;
  }
  return staging.Commit(error) == CUpdateStaging::kCommitted ? 0 : 1;
}

void CopyFolder(const std::string& from, const std::string& to) {
  // Replaces the destination whole, folder included.
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// The folder an update of the program and its helper leaves, and the files
// it installs.
const std::map<std::string, std::string> kInstalled = {{"trovanix", "new program"},
                                                       {"trovanix.old", "old program"},
                                                       {"lib/helper.so", "new helper"},
                                                       {"lib/helper.so.old", "old helper"}};
const std::vector<std::pair<std::string, std::string>> kUpdateFiles = {
    {"trovanix", "new program"}, {"lib/helper.so", "new helper"}};

// The files of `from` put into the folder `to`, which stays the folder its
// journal was written for.
void CopyInto(const std::string& from, const std::string& to) {
  // Empties the folder but keeps the folder itself, so the journal inside, written for this
  // folder, still matches; removing and recreating it would make another folder.
  for (const auto& entry : std::filesystem::directory_iterator(to))
    std::filesystem::remove_all(entry.path());
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// Kills a real install at each step n. For each, recovery is then killed at each step m and run
// again, and every outcome must be either the state before or the completed update.
TEST_F(Updater, AnUpdateKilledAtEveryStepIsUndoneAtTheNextStart) {
  Entry helper;
  helper.filename = "lib\\helper.so";
  helper.sha256 = PublishZip(kServerPath + "helper.zip", {{"helper.so", "new helper"}});
  Publish(List({ProgramEntry(), helper}));
  const std::string prog = app.m_strProgramFolder;
  const std::string saved = root / "saved";
  const std::map<std::string, std::string>& installed = kInstalled;
  const auto install = [this] { return updater.InstallUpdates() ? 0 : 1; };
  const auto recover = [this] {
    return CUpdateJournal::Recover(app, app.m_strProgramFolder) ? 0 : 1;
  };
  int undone = 0, completed = 0, n = 1;
  for (;; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    ASSERT_LT(n, 100);
    std::filesystem::remove_all(prog);
    Program("trovanix", "old program");
    Program("trovanix.old", "earlier program");
    Program("lib/helper.so", "old helper");
    // Reads and downloads again for each n, since a finished install uses up the downloads.
    ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    const std::map<std::string, std::string> before = Installed(prog);
    const int exit = KilledAtStep(n, install);
    if (exit == 0) break;
    ASSERT_EQ(exit, kKilled);
    // Saves the state the killed install left, so each recovery attempt starts from the same
    // files.
    CopyFolder(prog, saved);
    // The recovery is cut short at every step in turn, then run again;
    // the last one runs to its end in the child.
    bool done = false;
    for (int m = 1;; ++m) {
      SCOPED_TRACE("recovery killed at step " + std::to_string(m));
      ASSERT_LT(m, 100);
      CopyInto(saved, prog);
      const size_t logged = Log().size();
      const int first = KilledAtStep(m, recover);
      // If the child recovery ran to its end, its result stands; otherwise the parent recovers
      // what the killed one left.
      const bool recovered = first != kKilled || CUpdateJournal::Recover(app, prog);
      EXPECT_TRUE(recovered);
      const std::string log = Log().substr(logged);
      // Once the journal says every file is in, the update is completed.
      done = log.find("an interrupted update was completed") != std::string::npos;
      EXPECT_EQ(Installed(prog), done ? installed : before) << log;
      // Once an earlier kill point ended completed, every later one must too: the outcome switches
      // from undoing to completing only once.
      EXPECT_TRUE(done || completed == 0) << log;
      if (first != kKilled) {
        EXPECT_EQ(first, 0);
        break;
      }
    }
    ++(done ? completed : undone);
    if (!done) {
      // After an undo, installing again from the parent must succeed.
      EXPECT_TRUE(updater.InstallUpdates()) << Log();
      EXPECT_EQ(Installed(prog), installed);
    }
  }
  EXPECT_EQ(Installed(prog), installed);
  // At least 15 kill points are undone and at least one is completed, so both paths were
  // exercised.
  EXPECT_GE(undone, 15);
  EXPECT_GE(completed, 1);
  EXPECT_NE(Log().find("Updater put back " + prog + "lib/helper.so\n"), std::string::npos);
  EXPECT_NE(Log().find("Updater put back " + prog + "trovanix.old\n"), std::string::npos);
  EXPECT_NE(Log().find("Updater removed " + prog + "trovanix.tmp"), std::string::npos);
  EXPECT_NE(Log().find("Updater: an interrupted update was undone.\n"), std::string::npos);
}

// An update that makes the nested folder "plugins/deep" must, when undone, remove the folders it
// made as well as the file.
TEST_F(Updater, AFolderAnUpdateMakesGoesWhenTheUpdateIsUndone) {
  Program("trovanix", "old program");
  Entry plugin;
  plugin.filename = "plugins\\deep\\p.so";
  plugin.sha256 = PublishZip(kServerPath + "p.zip", {{"p.so", "plugin"}});
  Publish(List({plugin}));
  const auto install = [this] { return updater.InstallUpdates() ? 0 : 1; };
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    ASSERT_LT(n, 50);
    ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    const int exit = KilledAtStep(n, install);
    if (exit == 0) break;
    ASSERT_EQ(exit, kKilled);
    const size_t logged = Log().size();
    EXPECT_TRUE(CUpdateJournal::Recover(app, app.m_strProgramFolder));
    // Once a kill point is completed rather than undone, the loop stops; the plugin must then be
    // in place.
    if (Log().substr(logged).find("an interrupted update was completed") != std::string::npos)
      break;
    EXPECT_FALSE(platform::PathExists(Prog("plugins"))) << Log().substr(logged);
  }
  EXPECT_EQ(testenv::ReadFile(Prog("plugins/deep/p.so")), "plugin");
}

TEST_F(Updater, TheProgramUndoesAnUpdateCutShortWhenItStarts) {
  const std::string binary = testenv::ReadFile(TROVANIX_BINARY);
  ASSERT_FALSE(binary.empty());
  // Appended bytes keep the binary runnable while making the two versions differ.
  const std::string next = binary + "next";  // still runs
  const std::string prog = app.m_strProgramFolder;
  const std::map<std::string, std::string> installed = {{"trovanix", next},
                                                        {"trovanix.old", binary},
                                                        {"lib/helper.so", "new helper"},
                                                        {"lib/helper.so.old", "old helper"}};
  const auto install = [&] {
    return InstallDirectly(app, prog, {{"trovanix", next}, {"lib/helper.so", "new helper"}});
  };
  const std::string logs = root / "var/lib/brivane/Quorvex Trovanix 2008/";
  bool completed = false;
  int n = 1;
  for (;; ++n) {
    // Split in two groups of steps at most: a kill at either of the last two
    // steps leaves the update completed, so each group ends on one.
    if (!testenv::TakesStep(n)) continue;
    SCOPED_TRACE("killed at step " + std::to_string(n));
    ASSERT_LT(n, 100);
    std::filesystem::remove_all(prog);
    Program("trovanix", binary);
    Program("trovanix.old", "earlier program");
    Program("lib/helper.so", "old helper");
    const std::map<std::string, std::string> before = Installed(prog);
    const int exit = KilledAtStep(n, install);
    if (exit == 0) break;
    ASSERT_EQ(exit, kKilled);
    // Whichever program now stands in the folder puts it right as it starts.
    std::string out;
    // Starting whichever program stands in the folder runs its own recovery first; it must still
    // print its help.
    EXPECT_EQ(peers::Run({prog + "trovanix", "/?"}, &out), 0) << out;
    EXPECT_NE(out.find("Available command line parameters"), std::string::npos) << out;
    const bool done = Installed(prog) == installed;
    EXPECT_TRUE(done || Installed(prog) == before);
    // As in the kill test above, once a kill point completes, every later one must complete too.
    EXPECT_TRUE(done || !completed);
    completed = done;
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(Installed(prog), installed);
  // The started program writes its log below the test root, not into the data folder that Log()
  // reads.
  const std::string log = testenv::ReadLogs(logs, "trovanixreceive_");
  EXPECT_NE(log.find("Updater put back " + prog + "trovanix\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Updater: an interrupted update was undone.\n"), std::string::npos);
  EXPECT_NE(log.find("Updater: an interrupted update was completed.\n"), std::string::npos);
}

// Two files share the stem "tool". The second update replaces only tool.xml, so tool.bin.old still
// holds the first tool.
TEST_F(Updater, EveryOldCopyIsTheCopyOfItsOwnFile) {
  Program("tool.bin", "tool 1");
  Program("tool.xml", "<one/>");
  Entry tool;
  tool.filename = "tool.bin";
  tool.sha256 = PublishZip(kServerPath + "tool.zip", {{"tool.bin", "tool 2"}});
  Publish(List({tool, PublishPlain("tool.xml", "<two/>")}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  ASSERT_TRUE(updater.InstallUpdates());
  // The second update replaces only the file that shares the stem.
  Entry xml = PublishPlain("tool.xml", "<three/>");
  // A higher version keeps the second tool.xml offered over the file the first update installed.
  xml.version = "8.0.3";
  Publish(List({xml}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  ASSERT_TRUE(updater.InstallUpdates());
  EXPECT_EQ(Installed(app.m_strProgramFolder),
            (std::map<std::string, std::string>{{"tool.bin", "tool 2"},
                                                {"tool.bin.old", "tool 1"},
                                                {"tool.xml", "<three/>"},
                                                {"tool.xml.old", "<two/>"}}));
}

TEST_F(Updater, AnEarlierOldCopyThatCannotBeRemovedGoesAtTheNextStart) {
  Program("trovanix", "old program");
  Program("trovanix.old", "earlier program");
  Publish(List({ProgramEntry()}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  // Fails the removal of the earlier old copy after it was renamed aside to a "trovanix.old.tmp…"
  // name; the install must still succeed.
  SetStagingProbeForTest([](const char* step, const std::string& name) {
    return std::string(step) == "remove" && name.rfind("trovanix.old.tmp", 0) == 0 ? EACCES : 0;
  });
  const bool installed = updater.InstallUpdates();
  SetStagingProbeForTest(nullptr);
  EXPECT_TRUE(installed);
  EXPECT_NE(Log().find("cannot remove the earlier old copy " + Prog("trovanix.old.tmp")),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("removed old file"), std::string::npos);
  // The unfinished removal stays in the journal; Recover then removes the file and reports the
  // update as completed.
  EXPECT_TRUE(platform::PathExists(Prog("update.journal")));
  EXPECT_TRUE(CUpdateJournal::Recover(app, app.m_strProgramFolder));
  EXPECT_EQ(Installed(app.m_strProgramFolder),
            (std::map<std::string, std::string>{{"trovanix", "new program"},
                                                {"trovanix.old", "old program"}}));
  EXPECT_NE(Log().find("Updater removed " + Prog("trovanix.old.tmp")), std::string::npos);
  EXPECT_NE(Log().find("Updater: an interrupted update was completed.\n"), std::string::npos);
}

TEST_F(Updater, AJournalNamingAnythingOutsideTheProgramFolderIsNotObeyed) {
  const std::string prog = app.m_strProgramFolder;
  const std::string outside = root / "outside";
  platform::MakeDirs(outside);
  testenv::WriteFile(outside + "/victim", "not the updater's");
  // A link in the program folder to a folder outside, for the row that stages through it.
  ASSERT_EQ(::symlink(outside.c_str(), Prog("lnk").c_str()), 0);
  const platform::UniqueFd folder = platform::OpenFolder(prog);
  // A genuine journal for the program folder, placed outside, for the row where update.journal is
  // a link to it.
  testenv::WriteFile(outside + "/journal",
                     UpdateJournalTextForTest(folder.get(), {"stage\t\tkeep.txt"}));
  struct Row {
    const char* name;
    std::string line;  // the step, or "@" for a link to a journal outside, or a whole file
    const char* logged;
  };
  const char* const skipped = "names no step below the program folder; skipped";
  const std::vector<Row> rows = {
      {"a folder through a link", "stage\tlnk\tvictim", skipped},
      {"a folder above", "stage\t..\tvictim", skipped},
      {"an absolute folder", "stage\t" + outside + "\tvictim", skipped},
      {"a name that is a path", "stage\t\t../outside/victim", skipped},
      {"a step with a field too many", "stage\t\tkeep.txt\tx", skipped},
      {"the journal a link", "@", "is not obeyed: it is a link; it stays as it is"},
      {"no journal", "#!/bin/sh\nrm -rf /\n", "is not obeyed: it is no update journal; it stays"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program("keep.txt", "kept");
    const std::map<std::string, std::string> before = Snapshot(outside);
    const size_t logged = Log().size();
    // The first character selects the row's kind: '@' for a link, '#' for a non-journal file,
    // anything else a step line.
    const bool step = row.line[0] != '@' && row.line[0] != '#';
    if (row.line == "@")
      ASSERT_EQ(::symlink((outside + "/journal").c_str(), Prog("update.journal").c_str()), 0);
    else if (!step)
      testenv::WriteFile(Prog("update.journal"), row.line);
    else  // not the last step, so taken as done were it obeyed
      testenv::WriteFile(Prog("update.journal"),
                         UpdateJournalTextForTest(folder.get(), {row.line, "remove\t\tgone"}));
    // A bad step is skipped and the journal consumed, so Recover succeeds; a link or a non-journal
    // makes Recover fail and leaves the file where it is.
    EXPECT_EQ(CUpdateJournal::Recover(app, prog), step);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(testenv::ReadFile(Prog("keep.txt")), "kept");
    // What is not obeyed stays for whoever looks into it.
    EXPECT_EQ(
        platform::PathExists(Prog("update.journal")) || platform::IsSymlink(Prog("update.journal")),
        !step);
    EXPECT_NE(Log().substr(logged).find(row.logged), std::string::npos) << Log().substr(logged);
    platform::RemoveFile(Prog("update.journal"));
  }
}

// Obeyed, the journal of these tests would put "evil" in place as the
// program and remove "plugin.so" and "lib/new.so" as files the update added.
const std::vector<std::string> kHarmfulSteps = {"link\t\ttrovanix\tevil",     "stage\t\tstaged",
                                                "rename\t\tstaged\ttrovanix", "stage\t\tplugin.so",
                                                "stage\tlib\tnew.so",         "remove\t\tgone"};

TEST_F(Updater, AJournalTheProgramDidNotWriteForThisFolderChangesNothing) {
  const std::string prog = app.m_strProgramFolder;
  const std::string copy = root / "copy/";
  const auto journal = [](const std::string& folder, const std::vector<std::string>& steps) {
    const platform::UniqueFd fd = platform::OpenFolder(folder);
    return UpdateJournalTextForTest(fd.get(), steps);
  };
  const std::string whole = journal(prog, kHarmfulSteps);
  const size_t second = whole.find('\n') + 1, third = whole.find('\n', second) + 1;
  // chown to another user needs root; rows that need it are skipped without root, and fail under
  // CI.
  const bool root = ::geteuid() == 0;  // to give a file to another user
  struct Row {
    const char* name;
    std::function<void()> prepare;
    const char* logged;
    bool needsRoot;
  };
  std::string recovered;  // the program folder unless a row says otherwise
  const std::vector<Row> rows = {
      {"owned by another user", [&] { ::chown(Prog("update.journal").c_str(), 65534, 65534); },
       "it belongs to user 65534, not to user 0 that the program runs as", true},
      {"writable by its group", [&] { ::chmod(Prog("update.journal").c_str(), 0620); },
       "it can be written by other users", false},
      {"writable by all", [&] { ::chmod(Prog("update.journal").c_str(), 0606); },
       "it can be written by other users", false},
      {"in a program folder everybody may write to", [&] { ::chmod(prog.c_str(), 01777); },
       "prog/ can be written by other users", false},
      {"in a program folder of another user", [&] { ::chown(prog.c_str(), 65534, 65534); },
       "prog/ belongs to user 65534", true},
      {"acting in a folder its group may write to", [&] { ::chmod(Prog("lib").c_str(), 0775); },
       "prog/lib can be written by other users", false},
      {"written for another folder (the program folder copied)",
       [&] {
         std::filesystem::copy(prog, copy, std::filesystem::copy_options::recursive);
         recovered = copy;
       },
       "it was written for another folder", false},
      {"written in the earlier form, by device, for another folder",
       [&] {
         const platform::UniqueFd fd = platform::OpenFolder(prog);
         testenv::WriteFile(Prog("update.journal"),
                            UpdateJournalTextForTest(fd.get(), kHarmfulSteps, true));
         std::filesystem::copy(prog, copy, std::filesystem::copy_options::recursive);
         recovered = copy;
       },
       "it was written for another folder", false},
      {"one changed byte in a middle line",
       [&] {
         std::string text = whole;
         text[text.find("evil")] = 'E';
         testenv::WriteFile(Prog("update.journal"), text);
       },
       "line 2 fails its checksum", false},
      {"a middle line lost",
       [&] {
         // The line that moves up to place 2 fails its checksum, so a line's checksum covers its
         // place, not its text alone.
         testenv::WriteFile(Prog("update.journal"), whole.substr(0, second) + whole.substr(third));
       },
       "line 2 fails its checksum", false},
      {"written before lines had checksums",
       [&] {
         testenv::WriteFile(Prog("update.journal"),
                            "trovanix update journal 1\nstage\t\tplugin.so\nremove\t\tgone\n");
       },
       "it was written by an earlier version, without checksums", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && !root) {
      if (testenv::UnderCi()) ADD_FAILURE() << "needs root";
      continue;
    }
    std::filesystem::remove_all(copy);
    std::filesystem::remove_all(prog);
    Program("trovanix", "old program");
    Program("evil", "#!/bin/sh\necho evil\n");
    Program("plugin.so", "plugin");
    Program("lib/new.so", "mine");
    ::chmod(prog.c_str(), 0755);
    testenv::WriteFile(Prog("update.journal"), journal(prog, kHarmfulSteps));
    ::chmod(Prog("update.journal").c_str(), 0600);
    recovered = prog;
    row.prepare();
    const std::string& folder = recovered;
    const std::map<std::string, std::string> before = Snapshot(folder);
    const size_t logged = Log().size();
    // Every row refuses the journal as a whole and leaves every file and the journal untouched.
    EXPECT_FALSE(CUpdateJournal::Recover(app, folder));
    EXPECT_EQ(Snapshot(folder), before);
    const std::string log = Log().substr(logged);
    // One refusal logs the updater's heading exactly once.
    EXPECT_EQ(testenv::CountOf(log, "Quorvex Trovanix 2008 Updater"), 1) << log;
    EXPECT_NE(log.find("Updater: the journal " + folder + "update.journal is not obeyed: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    ::chmod(prog.c_str(), 0755);
  }
}

// The journal identifies its folder by more than its path: after the folder is renamed, Recover
// still obeys it and undoes the update.
TEST_F(Updater, AJournalStaysWithItsFolderWhenTheFolderIsMoved) {
  const std::string prog = app.m_strProgramFolder;
  const std::string moved = root / "moved/";
  struct Row {
    const char* name;
    std::string tail;  // after the journal's lines
    bool deviceForm = false;
  };
  const std::vector<Row> rows = {
      {"whole", ""},
      {"with its last line cut short", "remove\t\tgo"},
      {"with its last line torn", "remove\t\tgone\t0000\n"},
      {"written in the earlier form, by device", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(moved);
    std::filesystem::remove_all(prog);
    Program("trovanix", "new program");
    // The journal names evil as the replaced program, so undoing puts its content back as
    // trovanix.
    Program("evil", "old program");  // the replaced program, the journal says
    Program("plugin.so", "plugin");
    Program("lib/new.so", "mine");
    const platform::UniqueFd folder = platform::OpenFolder(prog);
    testenv::WriteFile(
        Prog("update.journal"),
        UpdateJournalTextForTest(folder.get(), kHarmfulSteps, row.deviceForm) + row.tail);
    std::filesystem::rename(prog, moved);
    const size_t logged = Log().size();
    EXPECT_TRUE(CUpdateJournal::Recover(app, moved));
    // The undo removes everything the steps say the update added, leaving only the program
    // restored.
    EXPECT_EQ(Snapshot(moved), (std::map<std::string, std::string>{{"trovanix", "old program"}}))
        << Log().substr(logged);
    EXPECT_NE(Log().substr(logged).find("Updater: an interrupted update was undone.\n"),
              std::string::npos);
  }
  // A first line cut short (zeros after it) went before anything was staged.
  const platform::UniqueFd folder = platform::OpenFolder(moved);
  const std::string text = UpdateJournalTextForTest(folder.get(), {});
  // Cut at 30 bytes and padded with zeros, as a write can leave after a crash; such a journal is
  // removed without logging, because nothing was staged yet.
  testenv::WriteFile(moved + "update.journal", text.substr(0, 30) + std::string(100, '\0'));
  const size_t logged = Log().size();
  EXPECT_TRUE(CUpdateJournal::Recover(app, moved));
  EXPECT_FALSE(platform::PathExists(moved + "update.journal"));
  EXPECT_EQ(Log().substr(logged).find("Updater"), std::string::npos) << Log().substr(logged);
}

TEST_F(Updater, AStartLeavesTheJournalOfAnUpdateStillBeingInstalledAlone) {
  const std::string prog = app.m_strProgramFolder;
  const std::map<std::string, std::string>& installed = kInstalled;
  // Holds the installer at step n. A start meanwhile must leave the locked journal alone, and
  // after the installer ends, Recover must settle the folder to before or installed.
  const auto install = [&] { return InstallDirectly(app, prog, kUpdateFiles); };
  // After the start the installer is killed two steps on, or runs to its end.
  for (const int killAfter : {2, 0}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(Format("held at step %d, killed %d steps on", n, killAfter));
      ASSERT_LT(n, 100);
      std::filesystem::remove_all(prog);
      Program("trovanix", "old program");
      Program("trovanix.old", "earlier program");
      Program("lib/helper.so", "old helper");
      const std::map<std::string, std::string> before = Installed(prog);
      // The mutable counter counts every probed step, so the child holds at the n-th of any kind.
      HeldAtStep installer([n, steps = 0](const char*) mutable { return ++steps == n; }, killAfter,
                           install);
      if (!installer.Held()) {
        EXPECT_EQ(installer.Go(), 0);
        break;
      }
      const std::map<std::string, std::string> during = Snapshot(prog);
      const bool journal = during.count("update.journal") > 0;
      const size_t logged = Log().size();
      // The start as it runs before anything else.
      EXPECT_EQ(CUpdateJournal::Recover(app, prog), !journal);
      EXPECT_EQ(Snapshot(prog), during);
      EXPECT_EQ(testenv::CountOf(Log().substr(logged), "is left to that process"), journal ? 1 : 0)
          << Log().substr(logged);
      // The installer is killed killAfter steps after the hold, or finishes when killAfter is 0.
      const int exit = installer.Go();
      EXPECT_TRUE(exit == 0 || (killAfter && exit == kKilled)) << exit;
      EXPECT_TRUE(CUpdateJournal::Recover(app, prog)) << Log().substr(logged);
      const std::map<std::string, std::string> after = Installed(prog);
      EXPECT_TRUE(after == before || after == installed) << Log().substr(logged);
      if (exit == 0) {
        EXPECT_EQ(after, installed) << Log().substr(logged);
      }
    }
  }
}

TEST_F(Updater, AStartAndAnUpdateWhileAnotherUpdateInstallsLeaveItsJournalAlone) {
  const std::string binary = testenv::ReadFile(TROVANIX_BINARY);
  ASSERT_FALSE(binary.empty());
  const std::string prog = app.m_strProgramFolder;
  const std::string logs = root / "var/lib/brivane/Quorvex Trovanix 2008/";
  Program("trovanix", binary);
  Program("lib/helper.so", "old helper");
  const std::map<std::string, std::string> before = Installed(prog);
  Publish(List({ProgramEntry()}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  // Held with the new helper in place and the plugin not yet, then killed
  // as the next step begins.
  HeldAtStep installer(
      [renames = 0](const char* step) mutable {
        return std::string(step) == "rename" && ++renames == 2;
      },
      1,
      [&] {
        return InstallDirectly(app, prog,
                               {{"lib/helper.so", "new helper"}, {"plugin.so", "plugin"}});
      });
  ASSERT_TRUE(installer.Held());
  const std::map<std::string, std::string> during = Snapshot(prog);
  ASSERT_EQ(during.count("update.journal"), 1u);
  std::string out;
  // A real program start during the hold must run, log once that the journal is left to the other
  // process, and change nothing.
  EXPECT_EQ(peers::Run({prog + "trovanix", "/?"}, &out), 0) << out;
  EXPECT_NE(out.find("Available command line parameters"), std::string::npos) << out;
  std::string log = testenv::ReadLogs(logs, "trovanixreceive_");
  EXPECT_EQ(testenv::CountOf(log, "Updater: the journal " + prog +
                                      "update.journal belongs to an update that another process "
                                      "is installing or undoing; it is left to that process"),
            1)
      << log;
  // The folder holds the program itself: compared whole, not printed.
  EXPECT_TRUE(Snapshot(prog) == during);
  // The updater in this process also refuses while the journal is held, adding one line to its own
  // log.
  EXPECT_FALSE(updater.InstallUpdates());
  EXPECT_EQ(testenv::CountOf(Log(), "is left to that process"), 1) << Log();
  EXPECT_TRUE(Snapshot(prog) == during);

  EXPECT_EQ(installer.Go(), kKilled);
  // After the kill the journal is unlocked, so the next start undoes the update and the updater
  // can install again.
  EXPECT_EQ(peers::Run({prog + "trovanix", "/?"}, &out), 0) << out;
  log = testenv::ReadLogs(logs, "trovanixreceive_");
  EXPECT_TRUE(Installed(prog) == before) << log;
  EXPECT_NE(log.find("Updater: an interrupted update was undone.\n"), std::string::npos) << log;
  EXPECT_TRUE(updater.InstallUpdates()) << Log();
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
}

// A file system image attached at a loop device and mounted, detached and
// removed again when the object goes. It is mounted in a mount namespace of
// this thread's own: a process elsewhere that takes a copy of the mounts
// (a test moving into a namespace of its own) would keep it mounted, with
// what it has not written yet, after the unmount here, and the image
// attached again would be a second file system over the same blocks.
class LoopFileSystem {
 public:
  LoopFileSystem(std::string image, std::string mountPoint)
      : image_(std::move(image)), mount_(std::move(mountPoint)) {}
  // Undoes Make in reverse order, then returns the thread to the saved namespace and folder.
  // Entering a mount namespace resets the working directory, hence the fchdir.
  ~LoopFileSystem() {
    Unmount();
    Detach();
    if (mounts_.ok() && (::setns(mounts_.get(), CLONE_NEWNS) != 0 || ::fchdir(cwd_.get()) != 0))
      ADD_FAILURE() << "cannot return to the mount namespace: " << std::strerror(errno);
  }
  // Isolates first so the mount stays private, then makes the mount point, a 32 MiB image and an
  // ext4 file system on it.
  bool Make() {
    return Isolate() && platform::MakeDirs(mount_) == 0 &&
           peers::Run({"truncate", "-s", "32M", image_}) == 0 &&
           peers::Run({"mkfs.ext4", "-q", "-F", image_}) == 0;
  }
  // Attaches the image at a free loop device, while it is still attached
  // at the one before, so that the device is a new one; then mounts it.
  bool AttachAndMount() {
    std::string device;
    // Attaches the new device before detaching the old one, so losetup cannot hand back the same
    // device number.
    if (peers::Run({"losetup", "-f", "--show", image_}, &device) != 0) return false;
    Detach();
    device_ = TrimWhite(device);
    mounted_ = peers::Run({"mount", "-t", "ext4", device_, mount_}) == 0;
    return mounted_;
  }
  bool Unmount() {
    // mounted_ stays true only while umount fails; the result is true once nothing is mounted.
    if (mounted_) mounted_ = peers::Run({"umount", mount_}) != 0;
    return !mounted_;
  }

 private:
  bool Isolate() {
    // Saves the current folder and this thread's mount namespace so the destructor can return to
    // both.
    cwd_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cwd_.ok()) return false;
    mounts_.reset(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!mounts_.ok()) return false;
    // Mounts made here do not show elsewhere; unmounts elsewhere still show here.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
  }
  void Detach() {
    if (!device_.empty()) peers::Run({"losetup", "-d", device_});
    device_.clear();
  }
  std::string image_, mount_, device_;
  bool mounted_ = false;
  platform::UniqueFd mounts_, cwd_;  // the namespace and folder to return to
};

// Kills the install at each step, then remounts the file system from another loop device, so the
// folder's device number changes before Recover reads the journal.
TEST_F(Updater, AnUpdateCutShortIsUndoneOnItsFileSystemAttachedAgainUnderAnotherDevice) {
  // Under CI a root run with loop devices must get through; elsewhere it skips.
  if (::geteuid() != 0 || !platform::PathExists("/dev/loop-control"))
    GTEST_SKIP() << "needs root and loop devices";
  LoopFileSystem fs(root / "fs.img", root / "mnt");
  const bool ready = fs.Make() && fs.AttachAndMount();
  if (!ready && !testenv::UnderCi()) GTEST_SKIP() << "cannot make or mount an ext4 image";
  ASSERT_TRUE(ready);
  const std::string prog = root / "mnt/prog/";
  app.m_strProgramFolder = prog;
  const std::map<std::string, std::string>& installed = kInstalled;
  const auto install = [&] { return InstallDirectly(app, prog, kUpdateFiles); };
  int undone = 0, completed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    ASSERT_LT(n, 100);
    std::filesystem::remove_all(prog);
    Program("trovanix", "old program");
    Program("trovanix.old", "earlier program");
    Program("lib/helper.so", "old helper");
    const std::map<std::string, std::string> before = Installed(prog);
    const int exit = KilledAtStep(n, install);
    if (exit == 0) break;
    ASSERT_EQ(exit, kKilled);
    platform::FileStatus was, is;
    ASSERT_EQ(platform::StatLink(prog, was), 0);
    ASSERT_TRUE(fs.Unmount());
    ASSERT_TRUE(fs.AttachAndMount());
    ASSERT_EQ(platform::StatLink(prog, is), 0);
    // Confirms the device number really changed, so the recovery cannot rely on it.
    ASSERT_NE(was.device, is.device);
    const size_t logged = Log().size();
    EXPECT_TRUE(CUpdateJournal::Recover(app, prog)) << Log().substr(logged);
    EXPECT_FALSE(platform::PathExists(prog + "update.journal"));
    const bool done = Installed(prog) == installed;
    EXPECT_TRUE(done || Installed(prog) == before) << Log().substr(logged);
    ++(done ? completed : undone);
  }
  // At least 10 kill points are undone and at least one is completed on the remounted file system.
  EXPECT_GE(undone, 10);
  EXPECT_GE(completed, 1);
}

// A journal cut inside its first line was written before anything was staged; the next install
// removes it and proceeds.
TEST_F(Updater, AJournalWhoseFirstLineWasCutGoesAndTheNextUpdateInstalls) {
  const std::string prog = app.m_strProgramFolder;
  const std::string other = root / "other/";
  platform::MakeDirs(other);
  Publish(List({ProgramEntry()}));
  const platform::UniqueFd folder = platform::OpenFolder(prog);
  const auto update = [&](const std::string& journal) {
    Program("trovanix", "old program");
    testenv::WriteFile(Prog("update.journal"), journal);
    EXPECT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
    updater.DownloadUpdates(CUpdater::kServerPath, &ui);
    return updater.InstallUpdates();
  };
  // The earlier form of the line too, cut as that version wrote it; the
  // rest of the block may read as zeros.
  for (const bool deviceForm : {false, true}) {
    const std::string first = UpdateJournalTextForTest(folder.get(), {}, deviceForm);
    // Tries every cut length of the first line, in both forms; odd cuts are zero-padded to 4096
    // bytes, as a block read back after a crash can show. For cut 7: 7 bytes plus 4089 zeros.
    for (size_t cut = 0; cut <= first.size(); ++cut) {
      SCOPED_TRACE(Format("%s form cut after %zu bytes", deviceForm ? "device" : "current", cut));
      const size_t logged = Log().size();
      EXPECT_TRUE(update(first.substr(0, cut) + std::string(cut % 2 ? 4096 - cut : 0, '\0')))
          << Log().substr(logged);
      EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
      EXPECT_FALSE(platform::PathExists(Prog("update.journal")));
    }
  }
  // Anything else stays, and no update installs beside it.
  const platform::UniqueFd elsewhere = platform::OpenFolder(other);
  const std::string first = UpdateJournalTextForTest(folder.get(), {});
  const std::string foreign = UpdateJournalTextForTest(elsewhere.get(), {});
  // Drops the last 5 bytes so the line is cut, then flips one bit at offset 10.
  std::string changed = first.substr(0, first.size() - 5);
  changed[10] ^= 1;
  struct Row {
    const char* name;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"a cut line with a changed byte", changed},
      {"a cut line with more after its zeros", first.substr(0, 30) + std::string(50, '\0') + "x"},
      {"a cut line written for another folder", foreign.substr(0, foreign.size() - 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t logged = Log().size();
    // Each of these is no journal: it stays byte for byte, and the install is refused beside it.
    EXPECT_FALSE(update(row.text));
    EXPECT_EQ(testenv::ReadFile(Prog("update.journal")), row.text);
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
    EXPECT_NE(Log().substr(logged).find("is not obeyed: it is no update journal"),
              std::string::npos)
        << Log().substr(logged);
  }
}

TEST_F(Updater, AnUpdateWhoseJournalCannotBeLockedLeavesNoJournalAndTheNextUpdateInstalls) {
  const std::string prog = app.m_strProgramFolder;
  Program("trovanix", "old program");
  Publish(List({ProgramEntry()}));
  ASSERT_TRUE(updater.ReadUpdateList(CUpdater::kServerPath));
  updater.DownloadUpdates(CUpdater::kServerPath, &ui);
  const size_t logged = Log().size();
  // Runs the install with flock made to fail; kNoLockFilter signals that such a filter could not
  // be set up.
  const int code =
      testenv::ExitCodeWithoutLocks([this] { return updater.InstallUpdates() ? 0 : 1; });
  REQUIRE_PEER(code != testenv::kNoLockFilter, "a seccomp filter that makes flock fail");
  EXPECT_EQ(code, 1);
  const std::string log = Log().substr(logged);
  // The lock failure is reported once with ENOLCK's text, no journal is left behind, and the
  // program is unchanged.
  EXPECT_EQ(testenv::CountOf(log, "cannot write the journal " + prog + "update.journal: "), 1)
      << log;
  EXPECT_NE(log.find(std::strerror(ENOLCK)), std::string::npos) << log;
  EXPECT_FALSE(platform::PathExists(prog + "update.journal"));
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");

  // With locks working again, the same downloads install normally.
  EXPECT_TRUE(updater.InstallUpdates()) << Log().substr(logged);
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
}

}  // namespace
