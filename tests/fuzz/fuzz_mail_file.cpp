// The mail file parser: a queued mail file as the send pass reads it
// (CMessage::Open) and the recipients it finds there for a single and for
// a domain account (CMessage::DetectRecipients).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "engine/mail/Message.h"

namespace {

struct Setup {
  fuzz::App app;
  CAccounts* single;
  CAccounts* domain;
  std::string path;

  Setup() {
    CMasterConfig& config = app.m_Config;
    config.InitDefaultPreparsed();
    single = config.AddAccount("Single");
    single->m_DEST = "boss@corp.example";
    domain = config.AddAccount("Domain");
    domain->m_ISMULTIPLE = 1;
    domain->m_DEST = "corp.example; example.org";
    domain->ParseDomains();
    for (const char* address : {"ann@corp.example", "bob@example.org"}) {
      auto member = std::make_unique<DomainMember>();
      member->m_NAME = member->m_EMAIL = address;
      domain->m_Members.push_back(std::move(member));
    }
    path = app.Folder() + "0A1B2C3D.mail";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  fuzz::EmptyFolder(setup.app.Folder());
  fuzz::WriteFile(setup.path, data, size);
  for (CAccounts* account : {setup.single, setup.domain}) {
    CMessage message(setup.app);
    if (message.Open(setup.path) != 0) fuzz::Fail("a readable mail file was refused");
    if (message.GetText().size() != size) fuzz::Fail("the mail text is not the file");
    message.DetectRecipients(account);
    if (message.m_Destinations.size() > CMessage::kMaxRecipients)
      fuzz::Fail("more recipients than the limit");
  }
  return 0;
}
