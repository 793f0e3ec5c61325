/*
 * Checks the MD5 helpers against each other and against fixed expected digests. CMD5Digest hashes
 * whole strings and files into uppercase hex. CMD5New is a streaming context whose DigestFile must
 * agree with it. CDoubleBuffering is a block reader over an open binary stream. Each test first
 * creates a testenv::TempDir and writes its input files there, and error paths are checked through
 * the exact runtime_error text, so changing any message breaks these tests.
 */
#include "common/MD5Digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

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
  // A file that cannot be opened yields an empty string rather than a digest or an exception, and
  // so does a folder.
  EXPECT_EQ(md5.DigestFile(dir / "missing"), "");
  EXPECT_EQ(md5.DigestFile(dir.path()), "");  // a folder cannot be read
  EXPECT_EQ(Sha256OfText("abc"), Sha256OfFile(dir / "abc"));
  EXPECT_EQ(Sha256OfText("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(MD5Digest, FilesAcrossTheReadBlockBoundary) {
  testenv::TempDir dir;
  // One byte past kBlockSize, so the three sizes below end one short of a block, exactly on it,
  // and one byte into the next.
  std::string data(CMD5Digest::kBlockSize + 1, '\0');
  // The cast wraps i * 31 + 7 into a char so the bytes vary, e.g. i = 0 gives 7 and i = 8 gives
  // 255.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  for (size_t size : {CMD5Digest::kBlockSize - 1, CMD5Digest::kBlockSize, data.size()}) {
    testenv::WriteFile(dir / "f", data.substr(0, size));
    CMD5Digest file, text;
    EXPECT_EQ(file.DigestFile(dir / "f"), text.DigestString(data.substr(0, size))) << size;
  }
}

TEST(MD5Digest, StreamContextAndItsRuntimeErrors) {
  testenv::TempDir dir;
  std::string big(5000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 1);
  struct Case {
    std::string content;
  } cases[] = {{"abc"}, {std::string(384, 'x')}, {std::string(512, 'y')}, {big}};
  for (const auto& c : cases) {
    testenv::WriteFile(dir / "f", c.content);
    CMD5New md5;
    EXPECT_EQ(md5.DigestFile(dir / "f"), CMD5Digest().DigestString(c.content)) << c.content.size();
  }

  // Returns the message of a thrown runtime_error, or "no error"; any other exception type leaves
  // the lambda and fails the test.
  auto errorOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  CMD5New md5;
  unsigned char digest[16];
  // A negative length is rejected without adding data, so the context still counts as empty for
  // the next check.
  EXPECT_EQ(errorOf([&] { md5.AddData("x", -1); }),
            "FileDigest ERROR: in CMD5New::AddData(), Data Length should be >= 0!");
  EXPECT_EQ(errorOf([&] { md5.FinalDigest(digest); }),
            "FileDigest ERROR: in CMD5New::FinalDigest(), No data Added before call!");
  testenv::WriteFile(dir / "empty", "");
  // Unlike CMD5Digest, which returns a digest for an empty file, the streaming DigestFile reaches
  // FinalDigest with nothing added and throws.
  EXPECT_EQ(errorOf([&] { md5.DigestFile(dir / "empty"); }),
            "FileDigest ERROR: in CMD5New::FinalDigest(), No data Added before call!");
  EXPECT_EQ(errorOf([&] { md5.DigestFile(dir / "missing"); }), "");
  // After a final digest the context starts afresh.
  md5.AddData("ab", 2);
  // Digesting "ab" first shows the reset: had its state carried over, the next digest would not be
  // that of "abc".
  md5.FinalDigest(digest);
  md5.AddData("abc", 3);
  md5.FinalDigest(digest);
  // These are the first and last bytes of the hex digest expected for "abc" in the first test.
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
}

// A request of -1 means the default length given to the constructor, and GetData returns 0 once
// the stream is exhausted.
TEST(MD5Digest, DoubleBufferingReadsBlocksAndRefusesBadSizes) {
  testenv::TempDir dir;
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  testenv::WriteFile(dir / "f", data);

  struct Case {
    int size, defaultLength, request;
  } cases[] = {{8, 4, -1}, {8, 4, 3}, {1024, 384, -1}, {1024, 100, 512}, {2000, 1, 1000}};
  for (const auto& c : cases) {
    std::ifstream in(dir / "f", std::ios::binary);
    std::vector<char> buffer(static_cast<size_t>(c.size));
    CDoubleBuffering reader(in, buffer.data(), c.size, c.defaultLength);
    const int block = c.request == -1 ? c.defaultLength : c.request;
    std::string got;
    std::vector<char> out(static_cast<size_t>(block));
    for (int n; (n = reader.GetData(out.data(), c.request)) > 0;) {
      got.append(out.data(), static_cast<size_t>(n));
      if (got.size() < data.size()) {
        EXPECT_EQ(n, block);  // only the last block is short
      }
    }
    EXPECT_EQ(got, data) << c.size << "/" << c.request;
    // A further call after the end keeps returning 0 rather than failing.
    EXPECT_EQ(reader.GetData(out.data(), c.request), 0);
  }

  // The rows cover an odd buffer size, an unopened stream, a default length of 0 or above half the
  // buffer (5 of 8), and a request above half the buffer or of 0.
  struct Bad {
    bool open;
    int size, defaultLength, request;
    const char* error;
  } bad[] = {
      {true, 7, 2, -1, "CDoubleBuffering: m_iSize should be Even Number!"},
      {false, 8, 2, -1, "CDoubleBuffering: Referenced File not Opened or in Bad State!"},
      {true, 8, 0, -1, "CDoubleBuffering: Illegal Construction Data!"},
      {true, 8, 5, -1, "CDoubleBuffering: Illegal Construction Data!"},
      {true, 8, 4, 5, "CDoubleBuffering::GetData(): Illegal iDataLen!"},
      {true, 8, 4, 0, "CDoubleBuffering::GetData(): Illegal iDataLen!"},
  };
  for (const auto& b : bad) {
    std::ifstream in;
    if (b.open) in.open(dir / "f", std::ios::binary);
    char buffer[8], out[8];
    std::string error = "no error";
    try {
      CDoubleBuffering reader(in, buffer, b.size, b.defaultLength);
      // Runs only if construction succeeded, so only the last two rows reach it; the first four
      // fail in the constructor.
      reader.GetData(out, b.request);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, b.error) << b.size << "/" << b.defaultLength << "/" << b.request;
  }
}
