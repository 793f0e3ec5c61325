#include "common/MD5Digest.h"

#include <gtest/gtest.h>

#include "support/TestEnv.h"

TEST(MD5Digest, FileAndTextDigests) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "empty", "");
  testenv::WriteFile(dir / "abc", "abc");
  CMD5Digest md5;
  EXPECT_EQ(md5.DigestFile(dir / "empty"), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.DigestFile(dir / "abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5.DigestString("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5.DigestString(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.DigestFile(dir / "missing"), "");
  EXPECT_EQ(md5.DigestFile(dir.path()), "");  // a folder cannot be read
}

TEST(MD5Digest, FilesAcrossTheReadBlockBoundary) {
  testenv::TempDir dir;
  std::string data(CMD5Digest::kBlockSize + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  for (size_t size : {CMD5Digest::kBlockSize - 1, CMD5Digest::kBlockSize, data.size()}) {
    testenv::WriteFile(dir / "f", data.substr(0, size));
    CMD5Digest file, text;
    EXPECT_EQ(file.DigestFile(dir / "f"), text.DigestString(data.substr(0, size))) << size;
  }
}
