#include "update/UpdateJournal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>

#include "common/Context.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "common/mailformat/Parameters.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"

const char* const CUpdateJournal::kName = "update.journal";

namespace {

const char kHeader[] = "trovanix update journal 1\n";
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

}  // namespace

void SetStagingProbeForTest(std::function<int(const char* step, const std::string& name)> probe) {
  Probe() = std::move(probe);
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

int CUpdateJournal::Create() {
  if (const int err = Asked("journal", kName)) return err;
  platform::UniqueFd file =
      platform::OpenFileAt(m_nProgram, kName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600);
  if (!file.ok()) return errno;
  int err = platform::WriteAll(file.get(), kHeader, sizeof kHeader - 1);
  if (!err) err = platform::SyncFile(file.get());
  if (!err) err = platform::SyncFile(m_nProgram);
  if (err) {
    file.reset();
    platform::RemoveFileAt(m_nProgram, kName);
    return err;
  }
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
  line += "\n";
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
  if (m_File.ok()) platform::WriteAll(m_File.get(), "failed\n", 7);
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

void CUpdateJournal::NoteFolder(const std::string& folder) { Write({kFolder, folder, "", ""}); }

int CUpdateJournal::MarkInstalled() { return Write({kInstalled, "", "", ""}); }

void CUpdateJournal::End(bool remove) {
  m_File.reset();
  m_Open.reset();
  m_arrSteps.clear();
  if (remove && platform::RemoveFileAt(m_nProgram, kName) == 0) platform::SyncFile(m_nProgram);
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

bool CUpdateJournal::Parse(const std::string& text) {
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  size_t begin = sizeof kHeader - 1;
  // A line without its line feed was cut short before it was synced, so
  // its step was never begun.
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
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
      if (ok && Folder(step.folder) < 0 && errno != ENOENT) ok = false;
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
  platform::UniqueFd file = platform::OpenFile(programPath + kName, O_RDWR | O_APPEND | O_NOFOLLOW);
  if (!file.ok() && errno == ENOENT) return true;
  const int openError = file.ok() ? 0 : errno;
  const platform::UniqueFd program = platform::OpenFolder(programPath);
  CUpdateJournal journal(context, program.get(), programPath);
  journal.m_bLeftBehind = true;
  platform::FileStatus st;
  if (!program.ok() || (openError && openError != ELOOP) ||
      (file.ok() && (platform::StatFile(file.get(), st) != 0 || !st.isFile))) {
    journal.Note(Format("the journal %s%s cannot be read: %s", programPath.c_str(), kName,
                        journal.ErrorText(openError ? openError : EINVAL).c_str()));
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  for (ssize_t n = 1; file.ok() && n > 0;) {
    n = platform::ReadFull(file.get(), buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  // A link at its name, or a file that is no journal (also one whose first
  // line a crash cut short: nothing was staged yet), is not obeyed.
  if (openError || !journal.Parse(text)) {
    if (openError || std::string(kHeader).compare(0, text.size(), text) != 0)
      journal.Note(Format("%s%s is no update journal; not obeyed", programPath.c_str(), kName));
    journal.End(true);
    return true;
  }
  // The steps of this recovery follow the last whole line.
  if (platform::TruncateAt(file.get(), static_cast<long long>(text.rfind('\n') + 1)) != 0) {
    journal.Note(Format("the journal %s%s cannot be written", programPath.c_str(), kName));
    return false;
  }
  journal.m_File = std::move(file);
  return journal.Settle() != kNotPutBack;
}
