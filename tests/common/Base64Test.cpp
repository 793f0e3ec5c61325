/*
 * Checks the Base64 and quoted-printable helpers, with OpenSSL's EVP_EncodeBlock as the reference
 * encoder. CBase64Buffer breaks lines with CRLF unless BASE64_FLAG_NOCRLF is set, and it decodes
 * by skipping every byte outside the alphabet, '=' included. CBase64Coder ends a group at padding
 * and goes on, while the in-place decoders stop after the first padded group.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace {

// The same n and seed always give the same bytes, so every run compares identical data; each byte
// is the low eight bits of one draw.
std::string Bytes(size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Reference one-line Base64 with padding.
std::string Reference(const std::string& data) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group and a trailing NUL, hence the +1
  // (58 bytes: 80 + 1); its returned count excludes the NUL, which the resize drops.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Encode(const std::string& data, int flags) {
  CBase64Buffer b;
  b.Encode(data.data(), data.size(), flags);
  EXPECT_EQ(static_cast<size_t>(b.Length()), b.Str().size());
  EXPECT_EQ(b.Buffer()[b.Length()], '\0');
  return b.Str();
}

}  // namespace

// 57 bytes make exactly one 76-character line, which still ends in CRLF; 58 bytes put the four
// characters ending "==" on a second line without one. 56 bytes also give 76 characters yet no
// CRLF, so a break follows each complete 57-byte block, not the character count.
TEST(Base64Buffer, LineBreakRuleOf76Characters) {
  const std::string d57 = Bytes(57), d58 = Bytes(58), d114 = Bytes(114), d60 = Bytes(60);

  std::string e57 = Encode(d57, BASE64_FLAG_NONE);
  EXPECT_EQ(e57, Reference(d57) + "\r\n");

  std::string e58 = Encode(d58, BASE64_FLAG_NONE);
  ASSERT_EQ(e58.size(), 76u + 2 + 4);
  EXPECT_EQ(e58.substr(0, 76), Reference(d58).substr(0, 76));
  EXPECT_EQ(e58.substr(76, 2), "\r\n");
  EXPECT_EQ(e58.substr(80, 2), "==");

  std::string e114 = Encode(d114, BASE64_FLAG_NONE);
  EXPECT_EQ(e114, Reference(d114).substr(0, 76) + "\r\n" + Reference(d114).substr(76) + "\r\n");

  std::string e60 = Encode(d60, BASE64_FLAG_NONE);
  EXPECT_EQ(e60, Reference(d60).substr(0, 76) + "\r\n" + Reference(d60).substr(76));

  EXPECT_EQ(Encode(Bytes(56), BASE64_FLAG_NONE), Reference(Bytes(56)));
  EXPECT_EQ(Encode("", BASE64_FLAG_NONE), "");

  // One line with flags 2: the same 58 bytes are 80 characters.
  EXPECT_EQ(Encode(d58, BASE64_FLAG_NOCRLF), Reference(d58));
  EXPECT_EQ(Encode(d58, BASE64_FLAG_NOCRLF).size(), 80u);
  EXPECT_EQ(Encode("a", BASE64_FLAG_NOCRLF | BASE64_FLAG_NOPAD), "YQ");
  // Lengths 0 to 299 cover every remainder modulo 3 on a single line.
  for (size_t n = 0; n < 300; ++n) {
    std::string d = Bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(Encode(d, BASE64_FLAG_NOCRLF), Reference(d)) << n;
  }
}

TEST(Base64Buffer, DecodeSkipsEverythingOutsideTheAlphabet) {
  const std::string data = Bytes(200);
  const std::string broken = Encode(data, BASE64_FLAG_NONE);
  std::string noisy;
  for (size_t i = 0; i < broken.size(); ++i) {
    noisy += broken[i];
    if (i % 7 == 0) noisy += " \t";
  }
  CBase64Buffer b;
  b.Decode(noisy.data(), noisy.size());
  EXPECT_EQ(b.Str(), data);
  EXPECT_EQ(b.Buffer()[b.Length()], '\0');

  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"", ""},
      {std::string("QUJD\0QUJD", 9), "ABC"},
      {"QQ==QUJD", "A\x04\x14$"},  // "=" is skipped like any stray byte
  };
  // The buffer is reused, so each Decode replaces the last result. A NUL ends decoding inside the
  // given length, so the 9-byte case yields only ABC; a lone leftover character has too few bits
  // for a byte.
  for (const auto& c : cases) {
    b.Decode(c.in.data(), c.in.size());
    EXPECT_EQ(b.Str(), c.out) << c.in;
  }
  b.Decode("QUJD");
  EXPECT_EQ(b.Str(), "ABC");
}

TEST(Base64Coder, DecodesAttachmentBodies) {
  const std::string data = Bytes(10000, 7);
  CBase64Buffer enc;
  enc.Encode(data.data(), data.size(), BASE64_FLAG_NONE);

  CBase64Coder coder;
  coder.Decode(enc.Buffer());
  ASSERT_EQ(coder.DecodedMessageSize(), 10000);
  EXPECT_EQ(std::string(coder.DecodedMessage(), 10000), data);

  // Tabs, blanks, LF-only line ends and stray characters are skipped; a
  // character with its top bit set counts as the character without it.
  std::string mangled;
  // Rebuilds the text with LF-only line ends, tabs and blanks, stray '*' and the top bit set on
  // every 97th non-LF character; it must still decode to the same 10000 bytes.
  for (size_t i = 0; i < enc.Str().size(); ++i) {
    char c = enc.Str()[i];
    if (c == '\r') continue;
    if (i % 50 == 3) mangled += "\t ";
    if (i % 333 == 5) mangled += "*";
    mangled += i % 97 == 1 && c != '\n' ? static_cast<char>(c | 0x80) : c;
  }
  CBase64Coder second;
  second.Decode(mangled.data(), mangled.size());
  ASSERT_EQ(second.DecodedMessageSize(), 10000);
  EXPECT_EQ(std::string(second.DecodedMessage(), 10000), data);

  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"},      {"QUJ", "AB"}, {"QQ", "A"},
      {"Q", ""},     {"", ""},       {"QQ==QUJD", "AABC"}, {"==QQ", ""},
  };
  // The coder ends a group at padding and goes on, so QQ==QUJD gives AABC, while padding at the
  // very start yields nothing.
  for (const auto& c : cases) {
    CBase64Coder d;
    d.Decode(c.in);
    EXPECT_EQ(std::string(d.DecodedMessage(), static_cast<size_t>(d.DecodedMessageSize())), c.out)
        << c.in;
    EXPECT_EQ(d.DecodedMessage()[d.DecodedMessageSize()], '\0');
  }

  CBase64Coder round;
  round.Encode(data.data(), data.size());
  EXPECT_EQ(std::string(round.EncodedMessage(), static_cast<size_t>(round.EncodedMessageSize())),
            Reference(data));
}

TEST(InPlaceDecoders, Base64StopsAtThePaddedGroup) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"QUJD", "ABC"},    {"QUJD\r\nREVG", "ABCDEF"},
      {"QQ==QUJD", "A"},                  // everything after the padded group is dropped
      {"QUI=QUJD", "AB"}, {"QUJ", "AB"},  // the last group is filled up with "="
      {"Q", ""},          {"=QUJD", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    Base64DecodeInPlace(s);
    EXPECT_EQ(s, c.out) << c.in;
    std::string buf = c.in;
    Base64DecodeInPlace(&buf[0]);
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
  }
  // The count bounds the input; a NUL before it ends decoding at once.
  char out[16];
  // 4 of 8 characters give 3 bytes; in the next call the two characters before the NUL add
  // nothing, so the count stays 3. Null input is accepted by both forms.
  EXPECT_EQ(Base64DecodeTo("QUJDREVG", 4, out), 3u);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(Base64DecodeTo("QUJDRE\0VG", 9, out), 3u);
  Base64DecodeInPlace(static_cast<char*>(nullptr));
  EXPECT_EQ(Base64DecodeTo(nullptr, 3, out), 0u);
}

TEST(InPlaceDecoders, QuotedPrintable) {
  struct Case {
    std::string in;
    bool encodedWord;
    std::string out;
  } cases[] = {
      {"soft=\r\nbreak", false, "softbreak"},
      {"soft=\nbreak", false, "softbreak"},
      {"=41=3d=3D", false, "A=="},
      {"snake_case", false, "snake_case"},
      {"two_words", true, "two words"},
      {"=ZZ stays, so does =4", false, "=ZZ stays, so does =4"},
      {"ends with =", false, "ends with ="},
      {"nul=00gone", false, "nulgone"},
      {"plain text", false, "plain text"},
      {"", false, ""},
  };
  // Soft breaks vanish with CRLF or LF, escapes take either letter case, '_' becomes a blank only
  // in encoded-word mode, malformed escapes stay as written, and =00 is dropped rather than kept
  // as a NUL.
  for (const auto& c : cases) {
    std::string s = c.in;
    QDecodeInPlace(s, c.encodedWord);
    EXPECT_EQ(s, c.out) << c.in;
    std::string buf = c.in;
    QDecodeInPlace(&buf[0], c.encodedWord);
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
  }
  // A cut-off escape at the count never reads past it.
  char out[8];
  // With count 3 the escape =4 lacks its second digit and is copied as is; with count 2 the digits
  // past the count are never read.
  EXPECT_EQ(QDecodeTo("a=4", 3, out), 3u);
  EXPECT_STREQ(out, "a=4");
  EXPECT_EQ(QDecodeTo("a=41", 2, out), 2u);
  EXPECT_STREQ(out, "a=");
}
