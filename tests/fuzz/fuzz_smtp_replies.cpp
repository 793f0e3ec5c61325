// The SMTP reply reader of CSMTPConnection: the input's first byte chooses
// the authentication method, the rest is everything a server says to one
// session (greeting, EHLO or HELO, the authentication exchange, MAIL, RCPT,
// DATA, the end of the data and QUIT) in turns separated by "|~|", played
// by a loopback server (fuzz::Session) while the client connects, sends one
// mail and disconnects.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "transport/smtp/SMTPConnection.h"

using namespace bvEmailFramework;

// gss-ntlmssp loses about 6 KB of OpenSSL objects at each NTLM login (its
// MD4 fetches an EVP_MD that it never frees): not ours, so suppressed by its
// module. Only full allocation stacks name the module (the fast unwinder
// stops in libcrypto, built without frame pointers); both hold here, so a
// run of this target is clean however it is started.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app(true);
  static fuzz::ScriptServer server;
  if (size == 0) return 0;
  const int method = data[0] % 6;  // AUTH_NONE .. AUTH_AUTOMATIC
  fuzz::EmptyFolder(app.Folder());
  server.Serve(fuzz::Session::Split(fuzz::Text(data + 1, size - 1), true));
  {
    CSMTPConnection c(app);
    c.SetTimeout(5000);
    c.SetHeloName("client.example");
    if (c.Connect("127.0.0.1", method, "user", "secret", server.port())) {
      CSMTPMessage message(app);
      message.m_From = CSMTPAddress("Postmaster", "pm@example.com");
      message.AddRecipient(CSMTPAddress("Ann <ann@example.com>"));
      message.AddRecipient(CSMTPAddress("cc@example.com"), SMTP_CC);
      message.SetTextBody("Hello\r\n.\r\nBye");
      c.SendMessage(message);
    }
    c.Disconnect(true);
  }
  server.Finish();
  return 0;
}
