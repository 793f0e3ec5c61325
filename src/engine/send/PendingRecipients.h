#pragma once
#include <string>
#include <vector>

// What a send pass keeps beside a queued mail that reached some of its
// recipients while the SMTP server refused others for now: "<name>.rcpt"
// next to "<name>.mail" names the recipients still to get it. Every later
// pass delivers to those of the mail's own recipients that it names, from
// the mail's own sender and with the mail's own routing; the sender and
// routing written here are what earlier versions read. The mail is named
// by its size and SHA-256, so that the note of another mail under the same
// name is never taken for it.
struct PendingRecipients {
  static constexpr const char* kExtension = ".rcpt";

  std::string sender;
  std::vector<std::string> recipients;
  int routeMode = -1;
  std::string routeFolder;
  long long size = 0;
  std::string sha256;
  // Failed attempts counted for the recipients still to go, when no
  // fetched-mail database counts them.
  int tries = 0;

  // The side file of a mail file ("a/1.mail" -> "a/1.rcpt").
  static std::string PathFor(const std::string& mailPath);

  enum class ReadResult { Missing, Read, Unreadable };
  // Reads the side file at `sidePath`.
  static ReadResult Read(const std::string& sidePath, PendingRecipients& out);
  // Writes it atomically; 0 or an errno value (EINVAL for a text that a
  // line of the file cannot hold).
  int Write(const std::string& sidePath) const;

  std::string Text() const;
  static bool Parse(const std::string& text, PendingRecipients& out);
};
