/*
 * Tests a file-backed store of keys that hold typed values. Each value is written by one
 * RegistryStore and read back by a fresh one, so every check goes through the file. Key paths and
 * value names match in any letter case, and a typed getter gives nothing for a value of another
 * type. Query tells a missing key from a missing value. Forked processes that write at the same
 * time must not lose each other's values.
 */
#include "platform/RegistryStore.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestEnv.h"

using platform::RegistryStore;

namespace {
const char* kKey = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";
}

TEST(RegistryStore, RoundTripsEveryValueType) {
  testenv::TempDir root;
  RegistryStore reg;
  ASSERT_TRUE(reg.SetString(kKey, "0099BP", "/data/Quorvex Trovanix 2008/"));
  ASSERT_TRUE(reg.SetDword(kKey, "FirstArchive", 1));
  // The length argument keeps the bytes after the embedded NUL. Built from the literal alone, the
  // string would end at its first byte.
  std::string bin("\x00\x01\xff\n<&>", 7);
  ASSERT_TRUE(reg.Set(kKey, "6", RegistryStore::Value::Binary(bin)));
  ASSERT_TRUE(reg.SetString(kKey, "ctl", "a\tb\nc"));

  RegistryStore again;  // a fresh reader of the same file
  EXPECT_EQ(again.GetString(kKey, "0099bp").value_or("?"), "/data/Quorvex Trovanix 2008/");
  EXPECT_EQ(again.GetDword("software\\brivane\\trovanix\\v3", "FirstArchive").value_or(9), 1u);
  auto v = again.Get(kKey, "6");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, RegistryStore::Type::Binary);
  EXPECT_EQ(v->data, bin);
  EXPECT_EQ(again.GetString(kKey, "ctl").value_or("?"), "a\tb\nc");
  // A typed getter does not answer for another type.
  EXPECT_FALSE(again.GetDword(kKey, "0099BP").has_value());

  struct stat st {};
  ASSERT_EQ(::stat(reg.Path().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permissions are compared: the owner
  // may read and write, and group and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reg.Path(), root.path() + "/var/lib/brivane/registry.xml");
}

TEST(RegistryStore, MissingKeyIsDistinctFromMissingValue) {
  testenv::TempDir root;
  RegistryStore reg;
  RegistryStore::Value out;
  EXPECT_EQ(reg.Query(kKey, "0099BP", out), RegistryStore::Lookup::NoKey);
  EXPECT_FALSE(reg.KeyExists(kKey));
  ASSERT_TRUE(reg.CreateKey(kKey));
  EXPECT_TRUE(reg.KeyExists(kKey));
  EXPECT_EQ(reg.Query(kKey, "0099BP", out), RegistryStore::Lookup::NoValue);
  ASSERT_TRUE(reg.SetDword(kKey, "LastArchiveTime", 42));
  EXPECT_EQ(reg.Query(kKey, "LastArchiveTime", out), RegistryStore::Lookup::Found);
  EXPECT_TRUE(reg.DeleteValue(kKey, "LastArchiveTime"));
  EXPECT_EQ(reg.Query(kKey, "LastArchiveTime", out), RegistryStore::Lookup::NoValue);
  EXPECT_TRUE(reg.DeleteKey(kKey));
  EXPECT_EQ(reg.Query(kKey, "LastArchiveTime", out), RegistryStore::Lookup::NoKey);
}

TEST(RegistryStore, ConcurrentWritersLoseNoValue) {
  testenv::TempDir root;
  // Six children each write 25 distinct names, so 6 * 25 = 150 values must be in the key
  // afterwards.
  const int kWriters = 6, kValues = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegistryStore reg;
      for (int i = 0; i < kValues; ++i)
        if (!reg.SetDword(kKey, "w" + std::to_string(w) + "_" + std::to_string(i), i)) _exit(1);
      // _exit ends the child without atexit handlers, so it never goes on into the parent's test
      // run. Status 1 reports a failed write.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryStore reg;
  EXPECT_EQ(reg.ValueNames(kKey).size(), static_cast<size_t>(kWriters * kValues));
  EXPECT_EQ(reg.GetDword(kKey, "w3_17").value_or(0), 17u);
}
