#include "update/UpdateJournal.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <map>

#include "common/Context.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "common/mailformat/Parameters.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"

const char* const CUpdateJournal::kName = "update.journal";

namespace {

const char kMagic[] = "trovanix update journal ";
// What journals without checksums or a folder began with.
const char kFirstVersion[] = "trovanix update journal 1\n";
const char* const kWords[] = {"stage", "link", "rename", "remove", "folder", "installed"};

std::function<int(const char*, const std::string&)>& Probe() {
  static std::function<int(const char*, const std::string&)> probe;
  return probe;
}

int Asked(const char* step, const std::string& name) { return Probe() ? Probe()(step, name) : 0; }

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Names may hold any byte but "/" and NUL: the few that would break a
// line are written as %XX (read back with PercentDecode).
std::string Escape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r')
      out += Format("%%%02X", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

bool OneName(const std::string& name) {
  std::vector<std::string> parts;
  return platform::SplitBelow(name, parts) && parts.size() == 1;
}

uint32_t Crc(uint32_t sum, const std::string& text) {
  return static_cast<uint32_t>(
      crc32_z(sum, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// A line as it is written: `text`, a tab and its checksum, which continues
// `sum`, the checksum of the line before.
std::string Seal(uint32_t& sum, const std::string& text) {
  sum = Crc(sum, text);
  return text + Format("\t%08x\n", sum);
}

// The text of a `line` written by Seal (without its line feed), when its
// checksum continues `sum`; `sum` becomes the checksum the line carries.
bool Unseal(const std::string& line, uint32_t& sum, std::string& text) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string::npos || line.size() - tab != 9) return false;
  uint32_t carried = 0;
  for (size_t i = tab + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    carried = carried << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  text = line.substr(0, tab);
  const bool ok = Crc(sum, text) == carried;
  sum = carried;
  return ok;
}

// The first line names the program folder so that a copy is told from a
// move, by what a reboot or a remount keeps.
std::string FirstLine(const std::string& identity) {
  return Format("%s3\t%s", kMagic, identity.c_str());
}
// The form before, by device and inode: obeyed while the device stays.
std::string DeviceFirstLine(const platform::FileStatus& folder) {
  return Format("%s2\t%llu:%llu", kMagic, folder.device, folder.inode);
}

// Whether `name` in `dir` still is the open file `fd`: ENOENT when the name
// is gone, EAGAIN when it holds another file.
int StillNamed(int dir, const char* name, int fd) {
  platform::FileStatus held, named;
  if (const int err = platform::StatFile(fd, held)) return err;
  if (const int err = platform::StatAt(dir, name, named)) return err;
  return held.device == named.device && held.inode == named.inode ? 0 : EAGAIN;
}

}  // namespace

void SetStagingProbeForTest(std::function<int(const char* step, const std::string& name)> probe) {
  Probe() = std::move(probe);
}

std::string UpdateJournalTextForTest(int programFolder, const std::vector<std::string>& lines,
                                     bool deviceForm) {
  platform::FileStatus st;
  platform::StatFile(programFolder, st);
  uint32_t sum = 0;
  std::string text = Seal(
      sum, deviceForm ? DeviceFirstLine(st) : FirstLine(platform::LastingIdentity(programFolder)));
  for (const std::string& line : lines) text += Seal(sum, line);
  return text;
}

CUpdateJournal::CUpdateJournal(CContext& context, int programFolder, std::string programPath)
    : m_Context(context), m_nProgram(programFolder), m_strProgramPath(std::move(programPath)) {}

void CUpdateJournal::Log(const std::string& text) const {
  m_Context.WriteOldLogEntry(LOG_RECEIVE, "Quorvex Trovanix 2008 Updater " + text);
}

void CUpdateJournal::Note(const std::string& text) const {
  m_Context.WriteOldLogEntry(LOG_RECEIVE, "Quorvex Trovanix 2008 Updater: " + text);
}

std::string CUpdateJournal::ErrorText(int err) const {
  return m_Context.Util().GetErrorText(platform::ErrnoToWinError(err));
}

int CUpdateJournal::Folder(const std::string& rel) {
  if (m_Open.ok() && rel == m_strOpen) return m_Open.get();
  platform::UniqueFd folder = platform::OpenFolderBelow(m_nProgram, rel, false);
  const int err = errno;
  m_Open = std::move(folder);
  m_strOpen = rel;
  errno = err;
  return m_Open.get();
}

std::string CUpdateJournal::Untrusted(int folder, const std::string& path) {
  platform::FileStatus st;
  if (platform::StatFile(folder, st) != 0) return "the folder " + path + " cannot be read";
  if (!platform::OthersCanWriteFolder(st)) return std::string();
  if (st.owner != platform::ProcessUser() && st.owner != 0)
    return Format("the folder %s belongs to user %u", path.c_str(), st.owner);
  return "the folder " + path + " can be written by other users";
}

int CUpdateJournal::Create() {
  if (const int err = Asked("journal", kName)) return err;
  const std::string identity = platform::LastingIdentity(m_nProgram);
  if (identity.empty()) return errno;
  platform::UniqueFd held =
      platform::OpenFileAt(m_nProgram, kName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600);
  if (!held.ok()) return errno;
  // The lock lasts until End. A start that opened the journal before it
  // was taken found it empty: it removes it, and this update writes nothing.
  int err = platform::TryLockFile(held.get());
  // Where no lock can be had (ENOLCK), the empty journal this update made
  // goes with it: no later start could obey it.
  if (err && err != EWOULDBLOCK && StillNamed(m_nProgram, kName, held.get()) == 0)
    platform::RemoveFileAt(m_nProgram, kName);
  if (!err) err = StillNamed(m_nProgram, kName, held.get());
  if (err) return err == ENOENT ? EAGAIN : err;
  platform::UniqueFd file = platform::ShareFile(held.get());
  if (!file.ok()) err = errno;
  m_nSum = 0;
  const std::string first = Seal(m_nSum, FirstLine(identity));
  if (!err) err = platform::WriteAll(file.get(), first.data(), first.size());
  if (!err) err = platform::SyncFile(file.get());
  if (!err) err = platform::SyncFile(m_nProgram);
  if (err) {
    platform::RemoveFileAt(m_nProgram, kName);
    return err;
  }
  m_Held = std::move(held);
  m_File = std::move(file);
  m_arrSteps.clear();
  return 0;
}

int CUpdateJournal::Write(const Step& step) {
  m_arrSteps.push_back(step);
  std::string line = kWords[step.kind];
  if (step.kind != kInstalled) line += "\t" + Escape(step.folder);
  if (step.kind != kFolder && step.kind != kInstalled) line += "\t" + Escape(step.from);
  if (step.kind == kLink || step.kind == kRename) line += "\t" + Escape(step.to);
  line = Seal(m_nSum, line);
  int err = m_File.ok() ? Asked("journal", step.from) : EBADF;
  if (!err) err = platform::WriteAll(m_File.get(), line.data(), line.size());
  if (!err) err = platform::SyncFile(m_File.get());
  if (err) {
    // What the file holds now is unknown: nothing more is done on its word.
    m_File.reset();
    m_arrSteps.back().failed = true;
  }
  return err;
}

void CUpdateJournal::Failed() {
  m_arrSteps.back().failed = true;
  // Synced with the next step.
  if (!m_File.ok()) return;
  const std::string line = Seal(m_nSum, "failed");
  platform::WriteAll(m_File.get(), line.data(), line.size());
}

platform::UniqueFd CUpdateJournal::Stage(const std::string& folder, int dir,
                                         const std::string& name, unsigned mode, int& error) {
  platform::UniqueFd file;
  error = Write({kStage, folder, name, ""});
  if (error) return file;
  error = Asked("create", name);
  if (!error) {
    file = platform::OpenFileAt(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file.ok()) error = errno;
  }
  if (error) Failed();
  return file;
}

int CUpdateJournal::Link(const std::string& folder, int dir, const std::string& from,
                         const std::string& to) {
  int err = Write({kLink, folder, from, to});
  if (!err) err = Asked("link", from);
  if (!err) err = platform::LinkAt(dir, from, to);
  if (err && m_File.ok()) Failed();
  return err;
}

int CUpdateJournal::Rename(const std::string& folder, int dir, const std::string& from,
                           const std::string& to) {
  int err = Write({kRename, folder, from, to});
  if (!err) err = Asked("rename", from);
  if (!err) err = platform::RenameAt(dir, from, to);
  if (err && m_File.ok()) Failed();
  return err;
}

int CUpdateJournal::Remove(const std::string& folder, int dir, const std::string& name) {
  int err = Write({kRemove, folder, name, ""});
  if (!err) err = Asked("remove", name);
  if (!err) err = platform::RemoveFileAt(dir, name);
  if (err && m_File.ok()) Failed();
  return err;
}

int CUpdateJournal::NoteFolder(const std::string& folder) {
  return Write({kFolder, folder, "", ""});
}

int CUpdateJournal::MarkInstalled() { return Write({kInstalled, "", "", ""}); }

void CUpdateJournal::End(bool remove) {
  m_File.reset();
  m_Open.reset();
  m_arrSteps.clear();
  if (remove && platform::RemoveFileAt(m_nProgram, kName) == 0) platform::SyncFile(m_nProgram);
  // Only now may another start act on the journal.
  m_Held.reset();
}

bool CUpdateJournal::WasDone(const Step& step) {
  const int dir = Folder(step.folder);
  platform::FileStatus st;
  switch (step.kind) {
    case kStage: return dir >= 0 && platform::StatAt(dir, step.from, st) == 0;
    case kLink: return dir >= 0 && platform::StatAt(dir, step.to, st) == 0;
    case kRename:
    case kRemove: return dir >= 0 && platform::StatAt(dir, step.from, st) != 0;
    default: return true;
  }
}

bool CUpdateJournal::Parse(const std::vector<std::string>& lines) {
  std::vector<std::string> trusted;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "failed" && !m_arrSteps.empty()) {
      m_arrSteps.back().failed = true;
      continue;
    }
    const std::vector<std::string> fields = SplitString(line, '\t');
    static const size_t kFields[] = {3, 4, 4, 3, 2, 1};  // by kWords
    size_t k = 0;
    while (k < std::size(kWords) && (fields.empty() || fields[0] != kWords[k])) ++k;
    Step step{kInstalled, "", "", ""};
    bool ok = k < std::size(kWords) && fields.size() == kFields[k];
    if (ok && fields.size() > 1) {
      step.kind = static_cast<Kind>(k);
      std::vector<std::string> parts;
      step.folder = mailformat::PercentDecode(fields[1]);
      ok = platform::SplitBelow(step.folder, parts) && (step.kind != kFolder || !parts.empty());
      if (ok && fields.size() > 2) ok = OneName(step.from = mailformat::PercentDecode(fields[2]));
      if (ok && fields.size() > 3) ok = OneName(step.to = mailformat::PercentDecode(fields[3]));
      // A folder gone is no harm; one reached through a link is not ours.
      const int dir = ok ? Folder(step.folder) : -1;
      if (ok && dir < 0 && errno != ENOENT) ok = false;
      if (ok && dir >= 0 &&
          std::find(trusted.begin(), trusted.end(), step.folder) == trusted.end()) {
        const std::string why = Untrusted(dir, m_strProgramPath + step.folder);
        if (!why.empty()) {
          Note(Format("the journal %s%s is not obeyed: %s; it stays as it is",
                      m_strProgramPath.c_str(), kName, why.c_str()));
          return false;
        }
        trusted.push_back(step.folder);
      }
    }
    if (!ok) {
      Note(Format("%s%s: the line \"%s\" names no step below the program folder; skipped",
                  m_strProgramPath.c_str(), kName, MaskSecretsThenCut(line, 80).c_str()));
      continue;
    }
    m_arrSteps.push_back(step);
  }
  return true;
}

CUpdateJournal::Result CUpdateJournal::Settle() {
  // What each name held before the update ("o:" and its path) or holds
  // now: the file a name held before, a staged file ("n:"), or nothing.
  struct Name {
    std::string folder, name;
    bool existed = false;  // held a file before the update touched it
    bool temp = false;     // a name the update made for a copy
    std::string holds;
  };
  std::map<std::string, Name> names;
  std::vector<std::string> order;
  auto touch = [&](const std::string& folder, const std::string& name, bool read) -> Name& {
    const std::string key = Join(folder, name);
    auto [it, added] = names.try_emplace(key);
    if (added) {
      order.push_back(key);
      it->second.folder = folder;
      it->second.name = name;
      it->second.existed = read;
      if (read) it->second.holds = "o:" + key;
    }
    return it->second;
  };
  std::vector<std::string> folders;
  bool installed = false;
  // The last step of a run cut short may not have been done; the steps
  // written after it must not make it look done.
  if (m_bLeftBehind && !m_arrSteps.empty() && !m_arrSteps.back().failed &&
      !WasDone(m_arrSteps.back()))
    Failed();
  const std::vector<Step> steps = m_arrSteps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const bool done = !s.failed;
    switch (s.kind) {
      case kStage: {
        Name& t = touch(s.folder, s.from, false);
        t.temp = true;
        if (done) t.holds = "n:" + Join(s.folder, s.from);
        break;
      }
      case kLink:
      case kRename: {
        Name& a = touch(s.folder, s.from, true);
        Name& b = touch(s.folder, s.to, false);
        if (s.kind == kLink) b.temp = true;
        if (!done) break;
        b.holds = a.holds;
        if (s.kind == kRename) a.holds.clear();
        break;
      }
      case kRemove:
        if (done) touch(s.folder, s.from, false).holds.clear();
        break;
      case kFolder: folders.push_back(s.folder); break;
      case kInstalled: installed = installed || done; break;
    }
  }

  bool failed = false, putBack = false;
  auto path = [&](const Name& n) { return m_strProgramPath + Join(n.folder, n.name); };
  // Another name beside `n` that holds `content`.
  auto holder = [&](const Name& n, const std::string& content) -> Name* {
    for (const std::string& key : order) {
      Name& q = names[key];
      if (&q != &n && q.holds == content && q.folder == n.folder) return &q;
    }
    return nullptr;
  };
  std::vector<Name*> pending;
  if (!installed)
    for (const std::string& key : order)
      if (names[key].existed && names[key].holds != "o:" + key) pending.push_back(&names[key]);
  while (!pending.empty()) {
    bool progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      Name& p = **it;
      Name* from = holder(p, "o:" + Join(p.folder, p.name));
      // What `p` holds may be the one copy of a file still to go back first.
      const bool blocks = p.holds.rfind("o:", 0) == 0 && names.count(p.holds.substr(2)) &&
                          names[p.holds.substr(2)].holds != p.holds && !holder(p, p.holds);
      if (from && blocks) {
        ++it;
        continue;
      }
      const int dir = from ? Folder(p.folder) : -1;
      const int err = !from ? ENOENT : dir < 0 ? errno : Rename(p.folder, dir, from->name, p.name);
      if (err) {
        Log(Format("cannot put back %s: %s", path(p).c_str(), ErrorText(err).c_str()));
        failed = true;
      } else {
        Log("put back " + path(p));
        putBack = true;
        p.holds = from->holds;
        from->holds.clear();
      }
      it = pending.erase(it);
      progress = true;
    }
    if (!progress) {
      for (Name* p : pending) Log("cannot put back " + path(*p));
      failed = true;
      break;
    }
  }
  for (const std::string& key : order) {
    Name& n = names[key];
    if (n.holds.empty() || !(installed ? n.temp : !n.existed)) continue;
    // A replaced file's content goes only once it is back under its name.
    if (!installed && n.holds.rfind("o:", 0) == 0 && names[n.holds.substr(2)].holds != n.holds) {
      Log(Format("keeps %s, which holds the replaced %s%s, until it is put back", path(n).c_str(),
                 m_strProgramPath.c_str(), n.holds.c_str() + 2));
      failed = true;
      continue;
    }
    const int dir = Folder(n.folder);
    int err = dir < 0 ? errno : Remove(n.folder, dir, n.name);
    if (err == ENOENT) err = 0;
    if (err) {
      Log(Format("cannot remove %s: %s", path(n).c_str(), ErrorText(err).c_str()));
      failed = true;
    } else if (m_bLeftBehind) {
      Log("removed " + path(n));
    }
  }
  std::vector<std::string> synced;
  for (const std::string& key : order) {
    const std::string& folder = names[key].folder;
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    synced.push_back(folder);
    if (const int dir = Folder(folder); dir >= 0) platform::SyncFile(dir);
  }
  m_Open.reset();
  if (!installed)
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      platform::RemoveFolderBelow(m_nProgram, *it);

  if (m_bLeftBehind)
    Note(failed      ? "an interrupted update could not be undone in full; the files named "
                       "above stay as they are until the next start."
         : installed ? "an interrupted update was completed."
                     : "an interrupted update was undone.");
  End(!failed);
  return failed ? kNotPutBack : installed ? kCompleted : putBack ? kPutBack : kNothingChanged;
}

bool CUpdateJournal::Recover(CContext& context, const std::string& programPath) {
  const std::string path = programPath + kName;
  const platform::UniqueFd program = platform::OpenFolder(programPath);
  platform::UniqueFd file;
  platform::FileStatus st;
  if (program.ok())
    file = platform::OpenFileAt(program.get(), kName, O_RDWR | O_APPEND | O_NONBLOCK);
  else if (platform::StatLink(path, st) == ENOENT)
    return true;
  if (program.ok() && !file.ok() && errno == ENOENT) return true;
  const int openError = file.ok() ? 0 : errno;
  CUpdateJournal journal(context, program.get(), programPath);
  journal.m_bLeftBehind = true;
  if (!program.ok() || (openError && openError != ELOOP)) {
    journal.Note(Format("the journal %s cannot be read: %s", path.c_str(),
                        journal.ErrorText(openError ? openError : errno).c_str()));
    return false;
  }
  // Whatever is not obeyed stays as it is, for whoever looks into it.
  const auto refuse = [&](const std::string& why) {
    journal.Note(
        Format("the journal %s is not obeyed: %s; it stays as it is", path.c_str(), why.c_str()));
    return false;
  };
  if (openError) return refuse("it is a link");
  if (const int err = platform::StatFile(file.get(), st)) return refuse(journal.ErrorText(err));
  if (!st.isFile) return refuse("it is no file");
  if (std::string why = Untrusted(program.get(), programPath); !why.empty()) return refuse(why);
  if (st.owner != platform::ProcessUser())
    return refuse(Format("it belongs to user %u, not to user %u that the program runs as", st.owner,
                         platform::ProcessUser()));
  if (st.mode & 022) return refuse("it can be written by other users");
  // An update that is still being installed (or undone) holds its journal.
  if (const int err = platform::TryLockFile(file.get())) {
    if (err != EWOULDBLOCK) return refuse(journal.ErrorText(err));
    journal.Note(
        Format("the journal %s belongs to an update that another process is installing "
               "or undoing; it is left to that process",
               path.c_str()));
    return false;
  }
  // Settled and removed in the meantime; another journal in its place is
  // fresh, and its update holds it.
  if (const int err = StillNamed(program.get(), kName, file.get())) {
    if (err == ENOENT) return true;
    journal.Note(
        Format("the journal %s was begun anew by another update; it is left to that update",
               path.c_str()));
    return false;
  }
  platform::FileStatus folder;
  platform::StatFile(program.get(), folder);
  const std::string identity = platform::LastingIdentity(program.get());
  if (identity.empty()) {
    journal.Note(Format("the folder %s cannot be read: %s", programPath.c_str(),
                        journal.ErrorText(errno).c_str()));
    return false;
  }

  std::string text;
  char buffer[1 << 16];
  for (ssize_t n = 1; n > 0;) {
    n = platform::ReadFull(file.get(), buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  if (text.find('\n') == std::string::npos) {
    // The first line cut short by a crash (the rest of the block may read
    // as zeros): nothing was staged yet. Only a cut of the line this
    // program writes for this folder goes.
    const size_t cut = text.find_last_not_of('\0') + 1;
    bool torn = false;
    for (const std::string& line : {FirstLine(identity), DeviceFirstLine(folder)}) {
      uint32_t sum = 0;
      const std::string first = Seal(sum, line);
      torn = torn || (cut < first.size() && first.compare(0, cut, text, 0, cut) == 0);
    }
    if (!torn) return refuse("it is no update journal");
    journal.End(true);
    return true;
  }
  if (text.compare(0, sizeof kFirstVersion - 1, kFirstVersion) == 0)
    return refuse("it was written by an earlier version, without checksums");
  if (text.compare(0, sizeof kMagic - 1, kMagic) != 0) return refuse("it is no update journal");

  // A write cut short leaves bytes after the last line that passes its
  // checksum; a line that fails before such a line was changed.
  std::vector<std::string> lines;
  size_t end = 0, checked = 0;
  uint32_t sum = 0, checkedSum = 0;
  for (size_t begin = 0, feed; (feed = text.find('\n', begin)) != std::string::npos;
       begin = feed + 1) {
    std::string line;
    if (Unseal(text.substr(begin, feed - begin), sum, line)) {
      if (checked < lines.size()) return refuse(Format("line %zu fails its checksum", checked + 1));
      end = feed + 1;
      checked = lines.size() + 1;
      checkedSum = sum;
    }
    lines.push_back(line);
  }
  if (checked == 0) return refuse("line 1 fails its checksum");
  lines.resize(checked);
  if (lines[0] != FirstLine(identity) && lines[0] != DeviceFirstLine(folder)) {
    const auto form = [&](const char* version) {
      return lines[0].rfind(std::string(kMagic) + version + "\t", 0) == 0;
    };
    if (!form("2") && !form("3")) return refuse("it is no update journal");
    return refuse("it was written for another folder");
  }
  if (!journal.Parse(lines)) return false;
  // The steps of this recovery follow the last line that holds.
  if (platform::TruncateAt(file.get(), static_cast<long long>(end)) != 0) {
    journal.Note(Format("the journal %s cannot be written", path.c_str()));
    return false;
  }
  journal.m_File = platform::ShareFile(file.get());
  if (!journal.m_File.ok()) {
    journal.Note(Format("the journal %s cannot be written", path.c_str()));
    return false;
  }
  journal.m_Held = std::move(file);
  journal.m_nSum = checkedSum;
  return journal.Settle() != kNotPutBack;
}
