/*
 * Exercises CRegistry, which reads and writes int, string and binary entries in a section under a
 * company key. platform::RegistryStore is used beside it to inspect or seed the stored keys
 * directly. Until SetCompanyKey or SetKeyNames is called, every read answers its default and every
 * write fails. The tests expect key paths and entry names to match regardless of letter case: a
 * section is written as "V3" and read as "v3", and store paths are spelled both "SOFTWARE" and
 * "Software".
 */
#include "common/Registry.h"

#include "platform/FileOps.h"
#include "support/TestEnv.h"

using platform::RegistryStore;

namespace {
// Joined with a section name, this is where reads and writes land; for section "V3" that is the
// store path kV3.
const char* kCompany = "BRIVANE\\TROVANIX";
const char* kV3 = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";
}  // namespace

TEST(Registry, WithoutCompanyKeyAnswersDefaultsAndLeavesTheStoreAlone) {
  testenv::TempDir root;
  CRegistry reg;
  std::vector<uint8_t> data{1, 2};
  EXPECT_EQ(reg.ReadInt("V3", "x", 7), 7);
  EXPECT_EQ(reg.ReadString("V3", "x", "dflt"), "dflt");
  EXPECT_FALSE(reg.ReadBinary("V3", "6", data, false));
  // A failed binary read clears the output vector rather than leaving its old contents.
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(reg.WriteInt("V3", "x", 1));
  EXPECT_FALSE(reg.WriteString("V3", std::string("x"), std::string("y")));
  EXPECT_FALSE(reg.WriteBinary("V3", "6", "ab", 2, false));
  EXPECT_FALSE(reg.OpenAppKey().has_value());
  // Neither the reads nor the failed writes created the store's backing file.
  EXPECT_FALSE(platform::PathExists(RegistryStore().Path()));
}

// The updater keeps its last check as a binary value "6" in the program's
// key, where the engine's own values live too.
TEST(Registry, ValuesRoundTripInTheProgramKey) {
  testenv::TempDir root;
  {
    // The writer goes out of scope before the checks, so the values are read back by separate
    // objects.
    CRegistry reg;
    reg.SetCompanyKey(kCompany);
    const uint8_t stamp[] = {0x00, 0xff, 0x10, 0x20, 0x7f, 0x80, 0x0a};
    ASSERT_TRUE(reg.WriteBinary("V3", "6", stamp, sizeof stamp, false));
    ASSERT_TRUE(reg.WriteInt("V3", "n", -5));
    ASSERT_TRUE(reg.WriteString("V3", std::string("s"), std::string("text")));
  }
  RegistryStore store;
  EXPECT_EQ(store.Get(kV3, "6").value().type, RegistryStore::Type::Binary);
  // -5 is stored as a 32-bit value in two's complement, 0xfffffffb.
  EXPECT_EQ(store.GetDword(kV3, "n").value_or(0), 0xfffffffbu);
  EXPECT_EQ(store.GetString(kV3, "S").value_or(""), "text");

  CRegistry reg;
  reg.SetKeyNames(kCompany);  // an empty application key adds no level
  std::vector<uint8_t> data;
  ASSERT_TRUE(reg.ReadBinary("v3", "6", data, false));
  EXPECT_EQ(data, (std::vector<uint8_t>{0x00, 0xff, 0x10, 0x20, 0x7f, 0x80, 0x0a}));
  // With the last flag set the same seven bytes come back.
  ASSERT_TRUE(reg.ReadBinary("V3", "6", data, true));
  EXPECT_EQ(data.size(), 7u);
  EXPECT_EQ(reg.ReadInt("V3", "n", 0), -5);
  EXPECT_EQ(reg.ReadString("V3", "s", "dflt"), "text");
  EXPECT_FALSE(reg.ReadBinary("V3", "missing", data, false));
  EXPECT_TRUE(data.empty());
}

TEST(Registry, ReadsTakeAnyValueTypeAsItsBytes) {
  testenv::TempDir root;
  RegistryStore store;
  ASSERT_TRUE(store.Set(kV3, "bin2", RegistryStore::Value::Binary(std::string("\x34\x12", 2))));
  ASSERT_TRUE(store.Set(kV3, "bin5", RegistryStore::Value::Binary("12345")));
  ASSERT_TRUE(store.SetString(kV3, "sz", "ab"));
  ASSERT_TRUE(store.SetString(kV3, "sz4", "abcd"));
  ASSERT_TRUE(store.SetDword(kV3, "dw", 0x00434241));

  CRegistry reg;
  reg.SetCompanyKey(kCompany);
  struct Case {
    const char* entry;
    int32_t asInt;
    const char* asText;
  };
  // Reads reinterpret the raw bytes. "bin2" holds 0x34, 0x12 and reads as 0x1234, low byte first;
  // more than four bytes give the default. "sz" stores a, b and a zero, three bytes that read as
  // 0x006261, while "sz4" plus its zero is five bytes and falls back to -1. The dword's bytes
  // 0x41, 0x42, 0x43, 0x00, read as text, stop at the zero.
  const Case cases[] = {
      {"bin2", 0x1234, "\x34\x12"}, {"bin5", -1, "12345"},  // five bytes do not fit a number
      {"sz", 0x006261, "ab"},                               // a text carries its terminating zero
      {"sz4", -1, "abcd"},          {"dw", 0x00434241, "ABC"}, {"none", -1, "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reg.ReadInt("V3", c.entry, -1), c.asInt) << c.entry;
    EXPECT_EQ(reg.ReadString("V3", c.entry, "dflt"), c.asText) << c.entry;
  }
}

TEST(Registry, ReadOfMissingSectionCreatesItAndNullWritesDelete) {
  testenv::TempDir root;
  CRegistry reg;
  reg.SetCompanyKey(kCompany);
  RegistryStore store;
  // Reading a section that does not exist answers the default but creates the section's key.
  EXPECT_EQ(reg.ReadInt("Fresh", "x", 3), 3);
  EXPECT_TRUE(store.KeyExists("Software\\BRIVANE\\TROVANIX\\Fresh"));

  ASSERT_TRUE(reg.WriteString("Fresh", std::string("a"), std::string("1")));
  ASSERT_TRUE(reg.WriteString("Fresh", std::string("b"), std::string("2")));
  // A null value deletes the entry, and deleting it a second time returns false.
  EXPECT_TRUE(reg.WriteString("Fresh", std::string("a"), std::nullopt));
  EXPECT_EQ(reg.ReadString("Fresh", "a", "gone"), "gone");
  EXPECT_EQ(reg.ReadString("Fresh", "b", ""), "2");
  EXPECT_FALSE(reg.WriteString("Fresh", std::string("a"), std::nullopt));  // nothing left to delete

  // A null entry name deletes the whole section key, while its parent company key stays.
  EXPECT_TRUE(reg.WriteString("Fresh", std::nullopt, std::nullopt));
  EXPECT_FALSE(store.KeyExists("Software\\BRIVANE\\TROVANIX\\Fresh"));
  EXPECT_TRUE(store.KeyExists("Software\\BRIVANE\\TROVANIX"));
}
