/*
 * Drives a Python aiosmtpd sink as a child process and reads back what it recorded. The
 * constructor turns SmtpSinkOptions into command-line flags kept in argv_. Start launches the
 * script and waits for "ready" in its log, and Greets and Listen use that log to restart the sink
 * or wait for it to listen again. Records parses record.jsonl one JSON object per line, and Mails
 * and Auths turn the objects into SinkMail and SinkAuth values. Each Shared accessor keeps one
 * static sink and checks it once per test.
 */
#include "peers/SmtpSink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "common/StrUtil.h"

namespace peers {
namespace {

// Just enough JSON for the sink's record lines.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  // A missing key yields a static empty value, so lookups such as j["helo"].text give an empty
  // string or false instead of failing.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  std::vector<std::string> Strings() const {
    std::vector<std::string> out;
    for (const Json& j : items) out.push_back(j.text);
    return out;
  }
};

class JsonParser {
 public:
  // Holds a reference to s, which must outlive the parser; in Records the temporary substring
  // lives until Parse returns.
  explicit JsonParser(const std::string& s) : s_(s) {}
  // The whole input must be one value followed only by whitespace; anything trailing makes Parse
  // fail.
  bool Parse(Json& out) {
    if (!Value(out)) return false;
    Skip();
    return pos_ == s_.size();
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool Hex4(unsigned& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return true;
  }
  bool String(std::string& out) {
    // pos_ may already be at the end; s_[size()] is the null character, so that case fails here.
    if (s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      c = s_[pos_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            unsigned low;
            if (!Hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default: out += c; break;
      }
    }
    if (pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  bool Value(Json& out) {
    Skip();
    // An empty or whitespace-only input fails, so blank lines in the record file are skipped.
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      out.kind = Json::kString;
      return String(out.text);
    }
    if (c == '{') {
      out.kind = Json::kObject;
      ++pos_;
      Skip();
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      for (;;) {
        Skip();
        std::string key;
        if (!String(key)) return false;
        Skip();
        if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
        if (!Value(out.fields[key])) return false;
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        return pos_ < s_.size() && s_[pos_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Json::kArray;
      ++pos_;
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      for (;;) {
        out.items.emplace_back();
        if (!Value(out.items.back())) return false;
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        return pos_ < s_.size() && s_[pos_++] == ']';
      }
    }
    if (s_.compare(pos_, 4, "true") == 0)
      return out.kind = Json::kBool, out.b = true, pos_ += 4, true;
    if (s_.compare(pos_, 5, "false") == 0) return out.kind = Json::kBool, pos_ += 5, true;
    if (s_.compare(pos_, 4, "null") == 0) return pos_ += 4, true;
    size_t used = 0;
    out.kind = Json::kNumber;
    // Anything else is read as a number; used counts the characters stod consumed.
    out.number = std::stod(s_.substr(pos_), &used);
    pos_ += used;
    return used > 0;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Characters outside the base64 alphabet, such as "=" padding and line breaks, are skipped. For
// "TWE=", T=19 and W=22 leave 12 bits, whose top eight give 77 ("M"); E=4 then completes 97 ("a"),
// so the result is "Ma".
std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    // acc keeps growing, but only its low bits+8 bits are ever read, so bits shifted out of the
    // unsigned value do no harm.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Keeps, in file order, each line that parses as JSON and whose "event" text equals event; all
// other lines, including a final line without a newline that fails to parse, are dropped.
std::vector<Json> Records(const std::string& path, const std::string& event) {
  std::vector<Json> out;
  const std::string text = testenv::ReadFile(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    Json j;
    if (JsonParser(text.substr(pos, end - pos)).Parse(j) && j["event"].text == event)
      out.push_back(std::move(j));
    pos = end + 1;
  }
  return out;
}

// Whether 127.0.0.1:port greets a new connection with 220 within the time.
bool GreetsWith220(int port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool greeted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd in{fd, POLLIN, 0};
    char buffer[512];
    // A single recv follows the poll: the greeting must arrive within timeoutMs, and its first
    // three bytes must be "220".
    if (::poll(&in, 1, timeoutMs) == 1) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      greeted = n >= 3 && std::string(buffer, 3) == "220";
    }
    // QUIT ends the session at once. MSG_NOSIGNAL avoids SIGPIPE if the sink has already closed,
    // and the send result is not needed.
    if (greeted) (void)!::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
  }
  ::close(fd);
  return greeted;
}

}  // namespace

bool SmtpSink::Available() {
  // Computed once per process on the first call; a failed import, or one slower than 30 s, makes
  // it false for the whole run.
  static const bool available = [] {
    std::string out;
    return Run({"/usr/bin/python3", "-c", "import aiosmtpd.controller"}, &out, 30000) == 0;
  }();
  return available;
}

SmtpSink::SmtpSink(SmtpSinkOptions options) {
  // Here dir_ stays null, recordPath_ empty and ok() false, so Greets returns false and Clear does
  // nothing.
  if (!Available()) return;
  dir_ = std::make_unique<testenv::TempDir>(false);
  recordPath_ = dir_->path() + "/record.jsonl";
  logPath_ = dir_->path() + "/sink.log";
  port_ = FreePort();
  std::vector<std::string> argv{
      "/usr/bin/python3", std::string(TROVANIX_SOURCE_DIR) + "/tests/peers/smtp_sink.py",
      "--port",           std::to_string(port_),
      "--record",         recordPath_};
  // Each list entry becomes its own flag pair; options left empty or zero add no flag.
  for (const auto& a : options.refuse) argv.insert(argv.end(), {"--refuse", a});
  for (const auto& a : options.forward) argv.insert(argv.end(), {"--forward", a});
  for (const auto& a : options.busy) argv.insert(argv.end(), {"--busy", a});
  if (options.rcptLimit > 0)
    argv.insert(argv.end(), {"--rcpt-limit", std::to_string(options.rcptLimit)});
  if (!options.rcptLimitReply.empty())
    argv.insert(argv.end(), {"--rcpt-limit-reply", options.rcptLimitReply});
  if (!options.dataReply.empty()) argv.insert(argv.end(), {"--data-reply", options.dataReply});
  if (options.dataDelayMs > 0)
    argv.insert(argv.end(), {"--data-delay", std::to_string(options.dataDelayMs)});
  for (const auto& a : options.closing) argv.insert(argv.end(), {"--closing", a});
  if (!options.closingData.empty())
    argv.insert(argv.end(), {"--closing-data", options.closingData});
  if (!options.auth.empty()) {
    std::string list;
    // Mechanisms are joined with commas, so {"LOGIN", "PLAIN"} becomes "LOGIN,PLAIN"; user and
    // password are passed only together with them.
    for (const auto& m : options.auth) list += (list.empty() ? "" : ",") + m;
    argv.insert(argv.end(),
                {"--auth", list, "--user", options.user, "--password", options.password});
  }
  if (options.authRequired) argv.push_back("--auth-required");
  if (options.ntlmOem) argv.push_back("--ntlm-oem");
  if (options.dsn) argv.push_back("--dsn");
  if (!options.tlsCert.empty())
    argv.insert(argv.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  if (options.lineLimit > 0)
    argv.insert(argv.end(), {"--line-limit", std::to_string(options.lineLimit)});
  if (options.resetData > 0)
    argv.insert(argv.end(), {"--reset-data", std::to_string(options.resetData)});
  for (const auto& a : options.resetDataTo) argv.insert(argv.end(), {"--reset-data-to", a});
  // argv_ is kept so Greets can start the same command again, with only the port changed.
  argv_ = std::move(argv);
  Start();
}

SmtpSink::~SmtpSink() { process_.Stop(); }

bool SmtpSink::Start() {
  // ok_ needs both a started process and the line "ready" in the log within 20 s.
  ok_ = process_.Start(argv_, logPath_) && process_.WaitForLog(logPath_, "ready", 20000);
  return ok_;
}

std::string SmtpSink::LogText() const {
  return logPath_.empty() ? std::string() : earlierLog_ + testenv::ReadFile(logPath_);
}

bool SmtpSink::Greets() {
  if (!dir_) return false;
  // A sink that is marked ok, still running and greeting within 5 s is left alone.
  if (ok_ && process_.Running() && GreetsWith220(port_, 5000)) return true;
  std::fprintf(stderr, "SMTP sink on port %d does not greet; started again. Its log:\n%s\n", port_,
               LogText().c_str());
  process_.Stop();
  // LogText already includes earlier restarts, so earlierLog_ accumulates. Emptying the file means
  // WaitForLog sees only the new run's "ready", and the next Listen waits for "listening 1" again.
  earlierLog_ = LogText();
  testenv::WriteFile(logPath_, "");
  listened_ = 0;
  // The first restart reuses the old port. If that fails, the value after "--port" in argv_ is
  // replaced by a fresh free port for one more try.
  if (Start()) return true;
  // Its port was taken meanwhile.
  port_ = FreePort();
  auto at = std::find(argv_.begin(), argv_.end(), "--port");
  if (at != argv_.end()) *(at + 1) = std::to_string(port_);
  return Start();
}

bool SmtpSink::Listen() {
  if (!ok_ || ::kill(process_.pid(), SIGUSR1) != 0) return false;
  // Each SIGUSR1 is counted, so the second Listen waits for the log line "listening 2".
  return process_.WaitForLog(logPath_, Format("listening %d", ++listened_), 20000);
}

namespace {

// A shared sink as the running test finds it at its first use: greeting.
SmtpSink& CheckedForThisTest(SmtpSink& sink, std::string& checkedIn) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test the name is empty, so such calls check the sink once until a test
  // begins.
  const std::string name =
      test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
  if (name != checkedIn) {
    checkedIn = name;
    sink.Greets();
  }
  return sink;
}

}  // namespace

SmtpSink& SmtpSink::Shared() {
  // A function-local static, built on the first call and destroyed at program exit, when its
  // destructor stops the process.
  static SmtpSink sink;
  return CheckedForThisTest(sink, sink.checkedIn_);
}

SmtpSink& SmtpSink::SharedRefusing() {
  static SmtpSink sink([] {
    SmtpSinkOptions o;
    o.refuse = {"refused@corp.example", "nobody@corp.example"};
    return o;
  }());
  return CheckedForThisTest(sink, sink.checkedIn_);
}

SmtpSink& SmtpSink::SharedFailing() {
  static SmtpSink sink([] {
    SmtpSinkOptions o;
    o.dataReply = "554 5.6.0 rejected by the test";
    return o;
  }());
  return CheckedForThisTest(sink, sink.checkedIn_);
}

void SmtpSink::Clear() {
  // Truncating the record file means later Mails and Auths see only what arrives afterwards.
  if (!recordPath_.empty()) testenv::WriteFile(recordPath_, "");
}

std::vector<SinkMail> SmtpSink::Mails() const {
  std::vector<SinkMail> out;
  for (const Json& j : Records(recordPath_, "mail")) {
    SinkMail m;
    m.helo = j["helo"].text;
    m.esmtp = j["esmtp"].b;
    m.authUser = j["auth_user"].text;
    m.mailFrom = j["mail_from"].text;
    m.mailOptions = j["mail_options"].Strings();
    m.rcptTos = j["rcpt_tos"].Strings();
    // rcpt_options is a list of lists and becomes one string list per entry; data_b64 is decoded
    // back to the raw DATA content.
    for (const Json& o : j["rcpt_options"].items) m.rcptOptions.push_back(o.Strings());
    m.data = Base64Decode(j["data_b64"].text);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<SinkAuth> SmtpSink::Auths() const {
  std::vector<SinkAuth> out;
  for (const Json& j : Records(recordPath_, "auth"))
    out.push_back({j["mechanism"].text, j["user"].text, j["success"].b});
  return out;
}

}  // namespace peers
