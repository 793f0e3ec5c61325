// The masking of secrets over texts of 1 MiB: an ordinary log text, and
// shapes built to make a rescanning rule quadratic (long names before many
// "@h:1", many "://", "=", ":" and "@"), each with and without a list of
// known secrets. Prints milliseconds per MiB; every figure should stay
// within a small factor of the ordinary text's. Then the longest a log line
// waits for its masking while the list of known secrets is rebuilt.
//
//   bench_mask [repeats=3]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/SecretMask.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

std::string Repeat(const std::string& piece, size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

std::string OrdinaryLog() {
  return Repeat(
      "2026-06-10 10:00:00  Mail 12 Received : pop.example.org box\\1 : +OK 2048 octets\n"
      "2026-06-10 10:00:01  MAIL FROM:<alice@example.org> SIZE=2048\n"
      "2026-06-10 10:00:01  RCPT TO:<bob@example.com>\n"
      "2026-06-10 10:00:02  250 2.0.0 Ok: queued as 4F1B2C <20260610.1@mail.example.org>\n"
      "2026-06-10 10:00:03  Update RSS Feed for news : bob@example.com : "
      "https://feeds.example.org:8443/rss.xml?lang=en&page=2#top\n"
      "2026-06-10 10:00:04  connect [2001:db8::1]:995 and 192.0.2.10:110 user=bob time=10:00:04\n",
      kMiB);
}

std::string LongNameThenMany(const std::string& piece) {
  return Repeat("u", kMiB / 2) + Repeat(piece, kMiB / 2);
}

double MsPerMiB(const std::string& text, int repeats) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string masked = MaskSecretsInText(text);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (masked.empty() && !text.empty()) std::abort();
    best = std::min(best, took.count());
  }
  return best * static_cast<double>(kMiB) / static_cast<double>(text.size());
}

// As a configuration of 10,000 accounts holds them: a password each, and a
// link with a token for every second one.
constexpr int kRebuiltSecrets = 15000;

void PublishManySecrets(int round) {
  std::vector<std::string> secrets;
  for (int i = 0; i < kRebuiltSecrets; ++i)
    secrets.push_back("Acc0unt-" + std::to_string(round) + "-" + std::to_string(i));
  SetKnownSecrets(SecretSource::kTransfer, secrets);
}

double RebuildMs() {
  const auto start = std::chrono::steady_clock::now();
  PublishManySecrets(0);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  SetKnownSecrets(SecretSource::kTransfer, {});
  return took.count();
}

// The longest that masking one log line takes while another thread
// rebuilds the list again and again.
double LongestMaskWhileRebuilding() {
  std::atomic<bool> stop{false};
  std::thread rebuilder([&stop] {
    for (int round = 1; !stop; ++round) PublishManySecrets(round);
  });
  const std::string line = "2026-06-10 10:00:01  RCPT TO:<bob@example.com> user=bob Acc0unt-1-7";
  double longest = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const auto start = std::chrono::steady_clock::now();
    if (MaskSecretsInText(line).empty()) std::abort();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took.count());
  }
  stop = true;
  rebuilder.join();
  SetKnownSecrets(SecretSource::kTransfer, {});
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"ordinary log text", OrdinaryLog()},
      {"long name, many @h:1/", LongNameThenMany("@h:1/")},
      {"long name, many @h:1", LongNameThenMany("@h:1")},
      {"long name:, many @h:1/", "u:" + LongNameThenMany("@h:1/")},
      {"many ://", Repeat("a://", kMiB)},
      {"many http://u:p", Repeat("http://u:p", kMiB)},
      {"many =", Repeat("=", kMiB)},
      {"long name, many =", LongNameThenMany("= ")},
      {"many ?token=", Repeat("?token=", kMiB)},
      {"many :", Repeat(":", kMiB)},
      {"long name, many :", LongNameThenMany(" :")},
      {"many \"password\":", Repeat("\"password\":", kMiB)},
      {"many @", Repeat("@", kMiB)},
      {"many @h", Repeat("@h", kMiB)},
      {"many aaaa (known secret aaa...ab)", Repeat("a", kMiB)},
      {"quoted-printable HTML item mail",
       Repeat("<p>Tom &amp; Jerry&#39;s caf=C3=A9 =\r\nis open &lt;today&gt; a=3Db</p>=\r\n", kMiB)},
      {"many =\\r\\n and &amp;", Repeat("=\r\n&amp;", kMiB)},
      {"many &#x1234567 (unended references)", Repeat("&#x1234567", kMiB)},
      {"many =26#39; (\"&\" as =26)", Repeat("caf=C3=A9 =26#39;=26amp; ", kMiB)},
  };
  std::vector<std::string> secrets;
  for (int i = 0; i < 200; ++i) secrets.push_back("Secret-" + std::to_string(i * 7919) + "!x");
  secrets.push_back(Repeat("a", 64) + "b");
  // Known secrets stay known: every text without them first.
  std::vector<double> plain;
  for (const auto& [name, text] : texts) plain.push_back(MsPerMiB(text, repeats));
  SetKnownSecrets(SecretSource::kConfiguration, secrets);
  std::printf("%-36s %14s %16s\n", "text (1 MiB)", "ms/MiB", "ms/MiB, known");
  for (size_t i = 0; i < texts.size(); ++i)
    std::printf("%-36s %14.1f %16.1f\n", texts[i].first, plain[i],
                MsPerMiB(texts[i].second, repeats));
  std::printf("\nlongest masking of one log line while the list of %d secrets is rebuilt: "
              "%.1f ms (one rebuild %.1f ms)\n",
              kRebuiltSecrets, LongestMaskWhileRebuilding(), RebuildMs());
  return 0;
}
