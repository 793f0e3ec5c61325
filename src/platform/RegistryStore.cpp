/*
 * Keeps registry keys and typed values in one XML file, read whole and rewritten whole on each
 * lookup or change. Each public method takes the store's lock file, shared for reads and exclusive
 * for changes, then runs Load and finds the key and value with case-blind name matching. Changes
 * are written back through Save before the lock goes. Key paths lose their outer backslashes
 * before any lookup, so "\A\B\" and "A\B" name the same key.
 */
#include "platform/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <sstream>

#include "platform/FileOps.h"
#include "platform/Root.h"

namespace platform {
namespace {

// Compares a NUL-terminated string with a std::string, folding only ASCII A-Z; both must end
// together, so "Run" matches "RUN" but not "Runs".
bool EqualNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

// Two lowercase digits per byte, high nibble first: the byte 0x1F becomes "1f".
std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads digit pairs in either case and stops at the first pair holding a non-hex character; a lone
// trailing digit is ignored, so "4a5" gives the single byte 0x4A.
std::string FromHex(const std::string& hex) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int h = val(hex[i]), l = val(hex[i + 1]);
    if (h < 0 || l < 0) break;
    out += static_cast<char>(h * 16 + l);
  }
  return out;
}

// A string with any byte below 0x20 (tabs and newlines included) or 0x7f is stored hex-encoded, so
// that Query gets those bytes back exactly through FromHex.
bool NeedsHex(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Holds the lock file of the store for one operation.
class StoreLock {
 public:
  // Creates the parent folders first so the lock file can be made under a fresh root, then locks
  // "<path>.lock" and retries flock only when a signal interrupts it.
  StoreLock(const std::string& path, bool exclusive) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object's
  // scope.
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Leaves doc with a <registry> root in all cases: a missing, unreadable or unparsable file, or one
// without that root, gives an empty registry, and the next Save writes that over the file.
void Load(const std::string& path, pugi::xml_document& doc) {
  std::string text;
  if (!ReadWholeFile(path, text) || !doc.load_buffer(text.data(), text.size()) ||
      !doc.child("registry")) {
    doc.reset();
    doc.append_child("registry");
  }
}

// Two-space indented UTF-8, written with mode 0600; true only when AtomicWriteFile reports 0.
bool Save(const std::string& path, const pugi::xml_document& doc) {
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
  return AtomicWriteFile(path, os.str(), 0600) == 0;
}

pugi::xml_node FindKey(const pugi::xml_document& doc, const std::string& key) {
  for (pugi::xml_node k : doc.child("registry").children("key"))
    if (EqualNoCase(k.attribute("path").value(), key)) return k;
  return pugi::xml_node();
}

pugi::xml_node FindValue(pugi::xml_node key, const std::string& name) {
  for (pugi::xml_node v : key.children("value"))
    if (EqualNoCase(v.attribute("name").value(), name)) return v;
  return pugi::xml_node();
}

// Strips leading and trailing backslashes only: "\Software\App\" becomes "Software\App", while
// inner separators are kept as written.
std::string NormaliseKey(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  return key;
}

}  // namespace

RegistryStore::RegistryStore() : path_(MachinePath("var/lib/brivane/registry.xml")) {}
RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

bool RegistryStore::KeyExists(const std::string& key) const {
  StoreLock lock(path_, false);
  pugi::xml_document doc;
  Load(path_, doc);
  return static_cast<bool>(FindKey(doc, NormaliseKey(key)));
}

bool RegistryStore::CreateKey(const std::string& rawKey) {
  std::string key = NormaliseKey(rawKey);
  StoreLock lock(path_, true);
  if (!lock.ok()) return false;
  pugi::xml_document doc;
  Load(path_, doc);
  // An existing key counts as success, and the file is not rewritten.
  if (FindKey(doc, key)) return true;
  doc.child("registry").append_child("key").append_attribute("path") = key.c_str();
  return Save(path_, doc);
}

bool RegistryStore::DeleteKey(const std::string& rawKey) {
  std::string key = NormaliseKey(rawKey);
  StoreLock lock(path_, true);
  if (!lock.ok()) return false;
  pugi::xml_document doc;
  Load(path_, doc);
  pugi::xml_node k = FindKey(doc, key);
  if (!k) return false;
  // Removing the element drops all its values with it; keys are flat paths, so a key whose path
  // extends this one is a separate element and stays.
  doc.child("registry").remove_child(k);
  return Save(path_, doc);
}

RegistryStore::Lookup RegistryStore::Query(const std::string& key, const std::string& name,
                                           Value& out) const {
  StoreLock lock(path_, false);
  pugi::xml_document doc;
  Load(path_, doc);
  pugi::xml_node k = FindKey(doc, NormaliseKey(key));
  if (!k) return Lookup::NoKey;
  pugi::xml_node v = FindValue(k, name);
  if (!v) return Lookup::NoValue;
  std::string type = v.attribute("type").value();
  std::string text = v.text().get();
  // Any type other than DWORD or BINARY, a missing type attribute included, is read as SZ. A DWORD
  // parses as decimal, and text that is not a number gives 0.
  if (type == "DWORD") {
    out = Value::Dword(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
  } else if (type == "BINARY") {
    out = Value::Binary(FromHex(text));
  } else {
    out = Value::Sz(std::string(v.attribute("enc").value()) == "hex" ? FromHex(text) : text);
  }
  return Lookup::Found;
}

std::optional<RegistryStore::Value> RegistryStore::Get(const std::string& key,
                                                       const std::string& name) const {
  Value v;
  // NoKey and NoValue both become nullopt; callers that must tell them apart use Query.
  if (Query(key, name, v) != Lookup::Found) return std::nullopt;
  return v;
}

std::optional<std::string> RegistryStore::GetString(const std::string& key,
                                                    const std::string& name) const {
  auto v = Get(key, name);
  if (!v || v->type != Type::Sz) return std::nullopt;
  return v->data;
}

std::optional<uint32_t> RegistryStore::GetDword(const std::string& key,
                                                const std::string& name) const {
  auto v = Get(key, name);
  if (!v || v->type != Type::Dword) return std::nullopt;
  return v->dword;
}

bool RegistryStore::Set(const std::string& rawKey, const std::string& name, const Value& value) {
  std::string key = NormaliseKey(rawKey);
  StoreLock lock(path_, true);
  if (!lock.ok()) return false;
  pugi::xml_document doc;
  Load(path_, doc);
  pugi::xml_node k = FindKey(doc, key);
  if (!k) {
    k = doc.child("registry").append_child("key");
    k.append_attribute("path") = key.c_str();
  }
  // The old element is removed and a new one appended, so a replaced value moves to the end of the
  // key's list and drops attributes such as enc that the new type does not write.
  pugi::xml_node v = FindValue(k, name);
  if (v) k.remove_child(v);
  v = k.append_child("value");
  v.append_attribute("name") = name.c_str();
  switch (value.type) {
    case Type::Dword:
      v.append_attribute("type") = "DWORD";
      v.text() = std::to_string(value.dword).c_str();
      break;
    case Type::Binary:
      v.append_attribute("type") = "BINARY";
      v.text() = ToHex(value.data).c_str();
      break;
    case Type::Sz:
      v.append_attribute("type") = "SZ";
      if (NeedsHex(value.data)) {
        v.append_attribute("enc") = "hex";
        v.text() = ToHex(value.data).c_str();
      } else {
        v.text() = value.data.c_str();
      }
      break;
  }
  return Save(path_, doc);
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  StoreLock lock(path_, true);
  if (!lock.ok()) return false;
  pugi::xml_document doc;
  Load(path_, doc);
  pugi::xml_node k = FindKey(doc, NormaliseKey(key));
  // A missing key or value answers false; removing the last value leaves the key in place.
  if (!k) return false;
  pugi::xml_node v = FindValue(k, name);
  if (!v) return false;
  k.remove_child(v);
  return Save(path_, doc);
}

std::vector<std::string> RegistryStore::ValueNames(const std::string& key) const {
  StoreLock lock(path_, false);
  pugi::xml_document doc;
  Load(path_, doc);
  std::vector<std::string> names;
  // For a missing key, FindKey's null node has no children, so the answer is an empty list; names
  // come back in file order.
  for (pugi::xml_node v : FindKey(doc, NormaliseKey(key)).children("value"))
    names.push_back(v.attribute("name").value());
  return names;
}

}  // namespace platform
