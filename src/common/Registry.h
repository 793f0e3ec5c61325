#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

// Profile-style access to the machine registry below HKEY_LOCAL_MACHINE:
// a value is found by section and entry below "Software", the company key
// and the (always empty) application key. Made on the stack for one use.
// Without a company key every read answers its default and every write
// fails, without touching the store.
class CRegistry {
 public:
  CRegistry();
  virtual ~CRegistry() = default;

  void SetCompanyKey(const std::string& companyKey);
  void SetKeyNames(const std::string& companyKey);

  // The full path of the key, created when missing (as opening a registry
  // key for writing does), or nullopt.
  std::optional<std::string> OpenAppKey();
  std::optional<std::string> OpenSectionKey(const std::string& section);
  std::optional<std::string> OpenCompanySectionKey(const std::string& section);

  int32_t ReadInt(const std::string& section, const std::string& entry, int32_t defaultValue);
  std::string ReadString(const std::string& section, const std::string& entry,
                         const std::string& defaultValue);
  // appLevel chooses the section key (true) or the company section key.
  bool ReadBinary(const std::string& section, const std::string& entry, std::vector<uint8_t>& data,
                  bool appLevel);

  bool WriteInt(const std::string& section, const std::string& entry, int32_t value);
  // No entry: deletes the section key. No value: deletes the entry.
  bool WriteString(const std::string& section, const std::optional<std::string>& entry,
                   const std::optional<std::string>& value);
  bool WriteBinary(const std::string& section, const std::string& entry, const void* data,
                   size_t size, bool appLevel);

  std::optional<std::string> m_pszCompanyKey;
  const std::string m_pszAppName;  // always empty
  std::optional<std::string> m_pszAppKey;

 private:
  std::optional<std::string> CreateKey(const std::string& path);
  std::string AppKeyPath() const;
  // The value's bytes as the registry holds them (texts with their zero).
  std::optional<std::string> QueryRaw(const std::string& key, const std::string& entry);

  platform::RegistryStore m_Store;
};
