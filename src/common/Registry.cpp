/*
 * Maps profile-style reads and writes onto key paths built from "Software", the company key, the
 * application key and a section, joined with backslashes, and hands them to a RegistryStore. Each
 * operation first makes the key path, creating the key, and gives up when no company key is set.
 * QueryRaw turns each stored value into the bytes the registry holds, and ReadInt, ReadString and
 * ReadBinary each interpret those bytes in their own way.
 */
#include "common/Registry.h"

using platform::RegistryStore;

namespace {

// An empty part adds nothing, so "Software" with "Example" and an empty sub gives
// "Software\Example", with no trailing backslash.
std::string JoinKey(std::string base, const std::string& sub) {
  if (sub.empty()) return base;
  if (!base.empty()) base += '\\';
  return base + sub;
}

}  // namespace

CRegistry::CRegistry() = default;

void CRegistry::SetCompanyKey(const std::string& companyKey) { m_pszCompanyKey = companyKey; }

// The application key takes the application name, which is empty, so AppKeyPath ends at the
// company key.
void CRegistry::SetKeyNames(const std::string& companyKey) {
  m_pszCompanyKey = companyKey;
  m_pszAppKey = m_pszAppName;
}

// Dereferences the company key, so every caller checks it first.
std::string CRegistry::AppKeyPath() const {
  return JoinKey(JoinKey("Software", *m_pszCompanyKey), m_pszAppKey.value_or(""));
}

std::optional<std::string> CRegistry::CreateKey(const std::string& path) {
  if (!m_Store.CreateKey(path)) return std::nullopt;
  return path;
}

std::optional<std::string> CRegistry::OpenAppKey() {
  if (!m_pszCompanyKey) return std::nullopt;
  return CreateKey(AppKeyPath());
}

std::optional<std::string> CRegistry::OpenSectionKey(const std::string& section) {
  if (!m_pszCompanyKey) return std::nullopt;
  return CreateKey(JoinKey(AppKeyPath(), section));
}

std::optional<std::string> CRegistry::OpenCompanySectionKey(const std::string& section) {
  if (!m_pszCompanyKey) return std::nullopt;
  return CreateKey(JoinKey(JoinKey("Software", *m_pszCompanyKey), section));
}

// A Dword becomes 4 bytes, lowest first; a text keeps a terminating zero; binary data is passed
// unchanged.
std::optional<std::string> CRegistry::QueryRaw(const std::string& key, const std::string& entry) {
  RegistryStore::Value v;
  if (m_Store.Query(key, entry, v) != RegistryStore::Lookup::Found) return std::nullopt;
  switch (v.type) {
    case RegistryStore::Type::Dword: {
      std::string bytes(4, '\0');
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v.dword >> (8 * i)) & 0xff);
      return bytes;
    }
    case RegistryStore::Type::Sz: return v.data + '\0';
    case RegistryStore::Type::Binary: return v.data;
  }
  return std::nullopt;
}

int32_t CRegistry::ReadInt(const std::string& section, const std::string& entry,
                           int32_t defaultValue) {
  auto key = OpenSectionKey(section);
  if (!key) return defaultValue;
  auto raw = QueryRaw(*key, entry);
  // The value's type is not checked; it must fit a 4-byte buffer.
  if (!raw || raw->size() > 4) return defaultValue;
  // Rebuilds the number lowest byte first, so a Dword 0x01020304 stored as 04 03 02 01 reads back
  // as 0x01020304.
  uint32_t n = 0;
  for (size_t i = 0; i < raw->size(); ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>((*raw)[i])) << (8 * i);
  return static_cast<int32_t>(n);
}

std::string CRegistry::ReadString(const std::string& section, const std::string& entry,
                                  const std::string& defaultValue) {
  auto key = OpenSectionKey(section);
  if (!key) return defaultValue;
  auto raw = QueryRaw(*key, entry);
  if (!raw) return defaultValue;
  // Cuts at the first zero, which drops the terminator QueryRaw added for texts.
  return raw->substr(0, raw->find('\0'));
}

bool CRegistry::ReadBinary(const std::string& section, const std::string& entry,
                           std::vector<uint8_t>& data, bool appLevel) {
  data.clear();
  // Clears data before any check, so a failed read always leaves it empty.
  if (!m_pszCompanyKey) return false;
  auto key = appLevel ? OpenSectionKey(section) : OpenCompanySectionKey(section);
  if (!key) return false;
  auto raw = QueryRaw(*key, entry);
  if (!raw) return false;
  data.assign(raw->begin(), raw->end());
  return true;
}

bool CRegistry::WriteInt(const std::string& section, const std::string& entry, int32_t value) {
  auto key = OpenSectionKey(section);
  return key && m_Store.SetDword(*key, entry, static_cast<uint32_t>(value));
}

bool CRegistry::WriteString(const std::string& section, const std::optional<std::string>& entry,
                            const std::optional<std::string>& value) {
  // The section key deleted is the one below the application key, not below the company key.
  if (!entry) {
    auto app = OpenAppKey();
    return app && m_Store.DeleteKey(JoinKey(*app, section));
  }
  auto key = OpenSectionKey(section);
  if (!key) return false;
  if (!value) return m_Store.DeleteValue(*key, *entry);
  // REG_SZ holds the text up to its terminating zero.
  return m_Store.SetString(*key, *entry, value->substr(0, value->find('\0')));
}

bool CRegistry::WriteBinary(const std::string& section, const std::string& entry, const void* data,
                            size_t size, bool appLevel) {
  // A null pointer is accepted only with size 0, which writes an empty binary value.
  if (!m_pszCompanyKey || (!data && size)) return false;
  auto key = appLevel ? OpenSectionKey(section) : OpenCompanySectionKey(section);
  if (!key) return false;
  std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
  return m_Store.Set(*key, entry, RegistryStore::Value::Binary(bytes));
}
