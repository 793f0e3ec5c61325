// The IMAP reply reader of CPop3Connection: the input is everything a
// server says to one session (greeting, login and select, UID FETCH lists,
// sizes, bodies and headers with literals, STORE, expunge and logout) in
// turns separated by "|~|", played by a loopback server (fuzz::Session)
// while the client runs that session.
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
    if (c.Connect("127.0.0.1", "user", "secret", server.port(), 2)) {
      int count = 0;
      c.StatisticsIMAP(count);
      std::string id;
      c.GetUniqueIdIMAP(1, id);
      int messageSize = 0;
      c.GetMessageSizeIMAP(1, messageSize);
      CFetchedMail mail;
      c.RetrieveIMAP(1, mail, messageSize);
      c.GetMessageHeaderIMAP(2, mail, 100);
      c.DeleteIMAP(1);
    }
    c.DisConnect(2);
  }
  server.Finish();
  return 0;
}
