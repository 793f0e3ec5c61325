// The POP3 reply reader of CPop3Connection: the input is everything a
// server says to one session (greeting, login, STAT, LIST, UIDL, RETR, TOP,
// DELE, NOOP, RSET, QUIT) in turns separated by "|~|", played by a loopback
// server (fuzz::Session) while the client runs that session through its
// public operations.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app(true);
  static fuzz::ScriptServer server;
  fuzz::EmptyFolder(app.Folder());
  server.Serve(fuzz::Session::Split(fuzz::Text(data, size), false));
  {
    CPop3Connection c(app);
    c.SetTimeout(5000);
    if (c.Connect("127.0.0.1", "user", "secret", server.port(), 1)) {
      int count = 0;
      long long total = 0;
      c.Statistics(count, total);
      c.ListMessageSizes();
      c.ListUniqueIds();
      std::string id;
      c.GetUniqueId(1, id);
      c.FindUniqueId(id);
      unsigned int messageSize = 0;
      c.GetMessageSize(1, messageSize);
      CFetchedMail mail;
      c.Retrieve(1, mail);
      c.GetMessageHeader(2, mail);
      c.GetMessageHeader(2, mail, 100);
      c.Delete(1);
      c.Noop();
      c.Reset();
    }
    c.DisConnect(1);
  }
  server.Finish();
  return 0;
}
