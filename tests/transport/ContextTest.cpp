// Transport classes take their log and names from the context they are
// given: no application object is needed to test them.
#include <string>
#include <utility>
#include <vector>

#include "common/Context.h"
#include "common/Util.h"
#include "peers/Process.h"
#include "support/TestEnv.h"
#include "transport/mime/SMTPMessage.h"
#include "transport/net/WSocket.h"

using namespace bvEmailFramework;

namespace {

// Captures log entries and returns a fixed version and computer name, so tests can check where
// transport classes get them.
class RecordingContext : public CContext {
 public:
  void WriteOldLogEntry(int kind, const std::string& text, int) override {
    // Each entry is kept as its kind and text.
    lines.emplace_back(kind, text);
  }
  std::string Version() const override { return "8.0.1.1060"; }
  std::string ComputerName() const override { return "MAILHOST"; }
  const CUtil& Util() const override { return util; }

  CUtil util;
  std::vector<std::pair<int, std::string>> lines;
};

}  // namespace

TEST(TransportContext, SocketWarningGoesIntoItsOwnContext) {
  RecordingContext context;
  // The socket takes the context it logs to when it is built.
  CWSocket socket(context);
  socket.SetLogChannel(1);
  socket.Create();
  int code = 0;
  try {
    // Connecting to a free port fails, and the failure is logged before the exception is thrown.
    socket.Connect("127.0.0.1", peers::FreePort());
  } catch (const CWSocketException& e) {
    code = e.m_nError;
  }
  EXPECT_EQ(code, 10061);
  ASSERT_EQ(context.lines.size(), 1u);
  EXPECT_EQ(context.lines[0].first, LOG_SEND);
  // Only the start of the text is fixed; the rest follows the error code.
  EXPECT_EQ(
      context.lines[0].second.rfind("Warning: throwing CSocketException for error 10061 :", 0), 0u)
      << context.lines[0].second;
}

TEST(TransportContext, ComposedMailNamesTheContextsVersionAndComputer) {
  RecordingContext context;
  CSMTPMessage message(context);
  // The mailer header combines the context's Version and ComputerName.
  EXPECT_EQ(message.m_sXMailer, "Quorvex Trovanix 2008 v8.0.1.1060 on MAILHOST");
}
