#pragma once
#include <string>
#include <vector>

// An INI file held in memory: read whole at construction, then looked up
// by section and key (both without regard to letter case). The editing
// operations write back when the object is destroyed; the program only
// reads (the updater's update list).
class CIniFile {
 public:
  struct Section {
    std::string m_strName;
    std::vector<std::string> m_arrKeys;
    std::vector<std::string> m_arrValues;
  };

  CIniFile() = default;
  explicit CIniFile(const std::string& path);
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Reads the file into the sections; the character count of the last
  // section read.
  int Load(const std::string& path);
  // The same from the text of a file already read.
  int LoadText(const std::string& data);
  std::string GetValue(const std::string& section, const std::string& key) const;
  int FindSection(const std::string& section) const;
  int FindKey(int sectionIndex, const std::string& key) const;

  void SetPath(const std::string& path);
  int Reload();
  void CreateEmptyFile();  // throws std::system_error when the file cannot be created
  bool WriteSections();
  bool Flush();
  void ClearModified() { m_bModified = false; }
  int GetSection(const std::string& section, std::vector<std::string>& keys,
                 std::vector<std::string>& values) const;
  std::string GetSectionName(int index) const;
  int GetKeyCount(const std::string& section) const;
  int AddSection(const std::string& section, const std::vector<std::string>& keys,
                 const std::vector<std::string>& values);
  int AddSection(const std::string& section);
  void AddKey(const std::string& section, const std::string& key, const std::string& value);
  int SetValue(const std::string& section, const std::string& key, const std::string& value);
  int RenameSection(const std::string& section, const std::string& newName);
  int DeleteSection(const std::string& section);
  int DeleteKey(const std::string& section, const std::string& key);

  bool m_bModified = false;
  std::string m_strPath;
  std::vector<Section> m_arrSections;
};
