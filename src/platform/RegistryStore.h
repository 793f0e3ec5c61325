#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The machine-wide registry: one XML file under the root
// (var/lib/brivane/registry.xml) holding keys by their full path and typed
// values. Key and value names compare without regard to letter case, as on
// Windows. Every change is a locked read-modify-write with an atomic save,
// so an engine run and the console never corrupt it.
class RegistryStore {
 public:
  enum class Type { Dword, Sz, Binary };
  struct Value {
    Type type = Type::Sz;
    uint32_t dword = 0;
    std::string data;  // text of SZ, bytes of BINARY

    static Value Dword(uint32_t v) { return Value{Type::Dword, v, {}}; }
    static Value Sz(std::string s) { return Value{Type::Sz, 0, std::move(s)}; }
    static Value Binary(std::string b) { return Value{Type::Binary, 0, std::move(b)}; }
  };
  enum class Lookup { Found, NoKey, NoValue };

  // Store at the default location under TROVANIX_ROOT.
  RegistryStore();
  explicit RegistryStore(std::string path);

  const std::string& Path() const { return path_; }

  bool KeyExists(const std::string& key) const;
  // Creates the key (and nothing else); true when it exists afterwards.
  bool CreateKey(const std::string& key);
  bool DeleteKey(const std::string& key);

  Lookup Query(const std::string& key, const std::string& name, Value& out) const;
  std::optional<Value> Get(const std::string& key, const std::string& name) const;
  std::optional<std::string> GetString(const std::string& key, const std::string& name) const;
  std::optional<uint32_t> GetDword(const std::string& key, const std::string& name) const;

  // Creates the key when missing; true when saved.
  bool Set(const std::string& key, const std::string& name, const Value& value);
  bool SetString(const std::string& key, const std::string& name, const std::string& s) {
    return Set(key, name, Value::Sz(s));
  }
  bool SetDword(const std::string& key, const std::string& name, uint32_t v) {
    return Set(key, name, Value::Dword(v));
  }
  bool DeleteValue(const std::string& key, const std::string& name);

  std::vector<std::string> ValueNames(const std::string& key) const;

 private:
  std::string path_;
};

}  // namespace platform
