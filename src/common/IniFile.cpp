/*
 * Keeps an INI file in memory as sections, each with parallel key and value lists, read and
 * written in the manner of the Windows private-profile functions. Loading lists the section
 * headers, then reads each section by name, both through lists capped at kProfileBuffer
 * characters. Writing goes section by section through RewriteProfile, which reads the whole file,
 * replaces or removes one section's lines, keeps every other line with its own line end and writes
 * the file atomically. AddSection with keys and AddKey mark the object modified, and Flush or the
 * destructor writes those changes back; DeleteSection and DeleteKey change the file at once.
 */
#include "common/IniFile.h"

#include <cerrno>
#include <system_error>

#include "common/StrUtil.h"
#include "platform/FileOps.h"

namespace {

// The private-profile reads fill a buffer of this many characters; longer
// section lists and sections are cut.
constexpr size_t kProfileBuffer = 8192;

// Trims blanks and tabs only; line ends are already split off by then.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// One line of the file without its line end, and the line end it had.
struct Line {
  std::string text;
  std::string end;
};

// Each line keeps its own end, so a rewrite returns untouched lines byte for byte. Example:
// 'a\r\nb' gives 'a' with '\r\n' and 'b' with no end; empty data gives no lines.
std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      line.text = data.substr(pos, nl - pos);
      line.end = "\n";
      pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end = "\r" + line.end;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// A section header "[name]" (the name runs to the last ']'); false for
// any other line.
bool SectionHeader(const std::string& raw, std::string& name) {
  std::string t = TrimBlanks(raw);
  if (t.empty() || t[0] != '[') return false;
  // Example: '[a]b]' names 'a]b' and '[]' names the empty string; a line without ']' is not a
  // header.
  size_t close = t.rfind(']');
  if (close == std::string::npos) return false;
  name = t.substr(1, close - 1);
  return true;
}

// The entry of a key line as the section read returns it: "key=value"
// with blanks around both trimmed, or the whole line when it has no '='.
// Empty lines and ';' comments give nothing.
bool EntryOf(const std::string& raw, std::string& entry) {
  std::string t = TrimBlanks(raw);
  if (t.empty() || t[0] == ';') return false;
  // Example: ' key = some value ' becomes 'key=some value'; only the first '=' splits the line.
  size_t eq = t.find('=');
  entry = eq == std::string::npos
              ? t
              : TrimBlanks(t.substr(0, eq)) + "=" + TrimBlanks(t.substr(eq + 1));
  return true;
}

// Keeps as much of `items` as a double-zero-terminated list of kProfileBuffer
// characters holds; `count` gets the characters stored (without the final
// zero), or the buffer size minus two when the list was cut.
std::vector<std::string> FitBuffer(const std::vector<std::string>& items, int& count) {
  std::vector<std::string> out;
  // One character is held back for the list's final zero, and each item takes its length plus one
  // for its own zero.
  size_t avail = kProfileBuffer - 1;
  size_t used = 0;
  for (const std::string& item : items) {
    // An item that does not fit is cut to what is left and ends the list: a single 9000-character
    // item comes back as its first 8190 characters, with count 8190.
    if (item.size() + 1 >= avail) {
      if (avail > 0) out.push_back(item.substr(0, avail - 1));
      count = static_cast<int>(kProfileBuffer - 2);
      return out;
    }
    out.push_back(item);
    avail -= item.size() + 1;
    used += item.size() + 1;
  }
  count = static_cast<int>(used);
  return out;
}

std::vector<std::string> ProfileSectionNames(const std::vector<Line>& lines) {
  std::vector<std::string> names;
  std::string name;
  for (const Line& line : lines)
    if (SectionHeader(line.text, name) && !name.empty()) names.push_back(name);
  int count = 0;
  return FitBuffer(names, count);
}

std::vector<std::string> ProfileSection(const std::vector<Line>& lines, const std::string& section,
                                        int& count) {
  count = 0;
  std::vector<std::string> entries;
  // An empty name reads nothing, so the unnamed section of a file without headers gets no entries.
  if (section.empty()) return entries;
  bool inside = false, found = false;
  std::string name, entry;
  for (const Line& line : lines) {
    if (SectionHeader(line.text, name)) {
      // Only the first section of that name is read; the scan ends at the header after it.
      if (found) break;
      inside = found = EqualsNoCase(name, section);
      continue;
    }
    if (inside && EntryOf(line.text, entry)) entries.push_back(entry);
  }
  return FitBuffer(entries, count);
}

// Rewrites one section of the file: `entries` replace its lines (a new
// section is appended when the file has none of that name); without
// entries and with `removeSection` the section goes; `removeKey` names a
// key whose first line is dropped.
bool RewriteProfile(const std::string& path, const std::string& section,
                    const std::vector<std::string>* entries, bool removeSection,
                    const std::string* removeKey) {
  std::string data;
  platform::ReadWholeFile(path, data);
  std::vector<Line> lines = SplitLines(data);
  // New lines take CR LF when any line of the file already uses it, and LF otherwise. A last line
  // without an end gets one, so appended lines start on a new line.
  std::string eol = data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;

  size_t begin = lines.size(), end = lines.size();
  std::string name;
  // begin is the first header matching section, case ignored; end is the next header after it, or
  // the end of the file. The range therefore holds the header and its body.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!SectionHeader(lines[i].text, name)) continue;
    if (begin != lines.size()) {
      end = i;
      break;
    }
    if (EqualsNoCase(name, section)) begin = i;
  }

  if (begin == lines.size()) {
    if (!entries) return true;  // nothing to remove
    // A missing section is appended at the end of the file with the given entries.
    lines.push_back({"[" + section + "]", eol});
    for (const std::string& e : *entries) lines.push_back({e, eol});
  } else if (removeSection) {
    // Comments and blank lines inside the section go with it.
    lines.erase(lines.begin() + begin, lines.begin() + end);
  } else if (removeKey) {
    // Only the first line whose key matches, case and surrounding blanks ignored, is dropped.
    for (size_t i = begin + 1; i < end; ++i) {
      std::string t = TrimBlanks(lines[i].text);
      size_t eq = t.find('=');
      if (eq != std::string::npos && EqualsNoCase(TrimBlanks(t.substr(0, eq)), *removeKey)) {
        lines.erase(lines.begin() + i);
        break;
      }
    }
  } else if (entries) {
    std::vector<Line> body;
    for (const std::string& e : *entries) body.push_back({e, eol});
    // The header line stays as it was, and every body line, comments and blank lines included, is
    // replaced by the entries.
    lines.erase(lines.begin() + begin + 1, lines.begin() + end);
    lines.insert(lines.begin() + begin + 1, body.begin(), body.end());
  }

  std::string out;
  for (const Line& line : lines) out += line.text + line.end;
  // AtomicWriteFile answers 0 for success.
  return platform::AtomicWriteFile(path, out) == 0;
}

}  // namespace

CIniFile::CIniFile(const std::string& path) {
  // With an empty path nothing is read and no path is stored.
  if (!path.empty()) Load(path);
}

CIniFile::~CIniFile() {
  // Pending changes are written on destruction; the result is dropped.
  if (m_bModified) WriteSections();
}

// Paths keep their form: '/' needs no doubling as the backslashes of the
// original's profile functions did.
void CIniFile::SetPath(const std::string& path) {
  if (!path.empty()) m_strPath = path;
}

int CIniFile::Load(const std::string& path) {
  SetPath(path);
  std::string data;
  // An unreadable file loads as empty text, giving the single unnamed section.
  if (!platform::ReadWholeFile(m_strPath, data)) data.clear();
  return LoadText(data);
}

int CIniFile::LoadText(const std::string& data) {
  const std::vector<Line> lines = SplitLines(data);
  std::vector<std::string> names = ProfileSectionNames(lines);
  // Section 0 always exists: it takes the first name, or stays unnamed when the file has no
  // headers.
  m_arrSections.assign(1, Section{});
  if (!names.empty()) m_arrSections[0].m_strName = names[0];
  for (size_t i = 1; i < names.size(); ++i) m_arrSections.push_back(Section{names[i], {}, {}});

  int count = 0;
  for (Section& section : m_arrSections) {
    // Each section is read by name, so two sections whose names match case-insensitively both get
    // the entries of the first. A line without '=' comes back with an empty key and the whole line
    // as its value.
    for (const std::string& line : ProfileSection(lines, section.m_strName, count)) {
      size_t eq = line.find('=');
      section.m_arrKeys.push_back(eq == std::string::npos ? std::string() : line.substr(0, eq));
      section.m_arrValues.push_back(eq == std::string::npos ? line : line.substr(eq + 1));
    }
  }
  // count holds the character count of the last section read; for a file without headers it is 0.
  return count;
}

// Answers 0 without a path and leaves the loaded sections as they are.
int CIniFile::Reload() { return m_strPath.empty() ? 0 : Load(m_strPath); }

int CIniFile::FindSection(const std::string& section) const {
  for (size_t i = 0; i < m_arrSections.size(); ++i)
    if (EqualsNoCase(m_arrSections[i].m_strName, section)) return static_cast<int>(i);
  return -1;
}

int CIniFile::FindKey(int sectionIndex, const std::string& key) const {
  // The -1 of a missing section fails this check, so FindKey(FindSection(...)) needs no separate
  // test.
  if (sectionIndex < 0 || sectionIndex >= static_cast<int>(m_arrSections.size())) return -1;
  const Section& s = m_arrSections[sectionIndex];
  for (size_t i = 0; i < s.m_arrKeys.size(); ++i)
    if (EqualsNoCase(s.m_arrKeys[i], key)) return static_cast<int>(i);
  return -1;
}

std::string CIniFile::GetValue(const std::string& section, const std::string& key) const {
  int s = FindSection(section);
  int k = FindKey(s, key);
  // A missing key and an empty value both give an empty string.
  if (k < 0) return std::string();
  return m_arrSections[s].m_arrValues[k];
}

void CIniFile::CreateEmptyFile() {
  // Any failure of the write is reported as EACCES, with the path as the message.
  if (platform::AtomicWriteFile(m_strPath, std::string()) != 0)
    throw std::system_error(EACCES, std::generic_category(), m_strPath);
}

bool CIniFile::WriteSections() {
  bool ok = true;
  for (const Section& s : m_arrSections) {
    if (s.m_strName.empty()) continue;  // the stand-in of a file without sections
    std::vector<std::string> entries;
    for (size_t i = 0; i < s.m_arrKeys.size(); ++i)
      entries.push_back(s.m_arrKeys[i] + "=" + s.m_arrValues[i]);
    // Each named section is a separate read and rewrite of the whole file; sections found only in
    // the file keep their lines.
    ok = RewriteProfile(m_strPath, s.m_strName, &entries, false, nullptr);
  }
  m_bModified = false;
  return ok;
}

bool CIniFile::Flush() { return m_bModified ? WriteSections() : true; }

int CIniFile::GetSection(const std::string& section, std::vector<std::string>& keys,
                         std::vector<std::string>& values) const {
  int s = FindSection(section);
  if (s >= 0) {
    // The outputs are left untouched when the section is missing.
    keys = m_arrSections[s].m_arrKeys;
    values = m_arrSections[s].m_arrValues;
  }
  return s;
}

std::string CIniFile::GetSectionName(int index) const {
  if (index < 0 || index >= static_cast<int>(m_arrSections.size())) return std::string();
  return m_arrSections[index].m_strName;
}

int CIniFile::GetKeyCount(const std::string& section) const {
  int s = FindSection(section);
  return s < 0 ? 0 : static_cast<int>(m_arrSections[s].m_arrKeys.size());
}

int CIniFile::AddSection(const std::string& section, const std::vector<std::string>& keys,
                         const std::vector<std::string>& values) {
  int s = FindSection(section);
  // An existing section is returned as it is, without the given keys being added to it.
  if (s >= 0) return s;
  Section added{section, keys, {}};
  for (size_t i = 0; i < keys.size(); ++i)
    added.m_arrValues.push_back(i < values.size() ? values[i] : std::string());
  m_arrSections.push_back(std::move(added));
  m_bModified = true;
  return static_cast<int>(m_arrSections.size() - 1);
}

// Unlike the form with keys, this form leaves the modified flag alone; AddKey, which calls it,
// sets the flag itself.
int CIniFile::AddSection(const std::string& section) {
  int s = FindSection(section);
  if (s >= 0) return s;
  m_arrSections.push_back(Section{section, {}, {}});
  return static_cast<int>(m_arrSections.size() - 1);
}

void CIniFile::AddKey(const std::string& section, const std::string& key,
                      const std::string& value) {
  Section& s = m_arrSections[AddSection(section)];
  // Appends even when the key already exists; lookups then find the first of the two.
  s.m_arrKeys.push_back(key);
  s.m_arrValues.push_back(value);
  m_bModified = true;
}

int CIniFile::SetValue(const std::string& section, const std::string& key,
                       const std::string& value) {
  int s = FindSection(section);
  int k = FindKey(s, key);
  // Only an existing key is changed; -1 is returned for a missing section or key.
  if (k >= 0) m_arrSections[s].m_arrValues[k] = value;
  return k;
}

int CIniFile::RenameSection(const std::string& section, const std::string& newName) {
  int s = FindSection(section);
  // The name changes in memory only.
  if (s >= 0) m_arrSections[s].m_strName = newName;
  return s;
}

int CIniFile::DeleteSection(const std::string& section) {
  int s = FindSection(section);
  if (s < 0) return -1;
  // The file is rewritten at once under the stored name. The section then leaves memory whether or
  // not that write succeeded.
  if (!RewriteProfile(m_strPath, m_arrSections[s].m_strName, nullptr, true, nullptr))
    m_bModified = false;
  m_arrSections.erase(m_arrSections.begin() + s);
  return s;
}

int CIniFile::DeleteKey(const std::string& section, const std::string& key) {
  int s = FindSection(section);
  int k = FindKey(s, key);
  if (k < 0) return -1;
  // The key's first line in the file is dropped at once. The key and its value then leave the two
  // parallel lists at the same index, so the lists stay the same length.
  if (!RewriteProfile(m_strPath, m_arrSections[s].m_strName, nullptr, false, &key))
    m_bModified = false;
  Section& sec = m_arrSections[s];
  sec.m_arrKeys.erase(sec.m_arrKeys.begin() + k);
  sec.m_arrValues.erase(sec.m_arrValues.begin() + k);
  return k;
}
