// The attachment extraction: a stored mail file whose attachments the scan
// lists select (CFetchedMail::ExtractAttachments). The first byte chooses
// the lists and the account; the rest is the mail file. Besides what the
// sanitizers find, a file written anywhere but the mail's folder and its
// "Attachments" folder is a finding.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "transport/mailbox/FetchedMail.h"

namespace {

struct Setup {
  fuzz::App app;
  CAccounts* single;
  CAccounts* domain;
  std::string folder;

  Setup() {
    CMasterConfig& config = app.m_Config;
    config.m_BadAttachments = {".EXE", "PDF", "<TEXT>", "?"};
    config.m_GoodAttachments = {"TXT", ".JPG"};
    config.m_ExtractAttachmentsNotifyUser = 1;
    config.m_ExtractAttachmentsNotifyPM = 1;
    single = config.AddAccount("Box");
    single->m_DEST = "boss@corp.example";
    domain = config.AddAccount("Domain");
    domain->m_ISMULTIPLE = 1;
    domain->m_DEST = "corp.example";
    domain->ParseDomains();
    folder = app.Folder() + "Box";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  CMasterConfig& config = setup.app.m_Config;
  config.m_ScanAllExceptGoods = choice & 1;
  CAccounts* account = (choice & 2) ? setup.domain : setup.single;

  fuzz::EmptyFolder(setup.app.Folder());
  ::mkdir(setup.folder.c_str(), 0700);
  const std::string path = setup.folder + "/0A1B2C3D.mail";
  fuzz::WriteFile(path, data + 1, size - 1);

  CFetchedMail mail;
  const std::string secured = mail.ExtractAttachments(path, account, setup.app);
  if (!secured.empty() && secured != setup.folder + "/0A1B2C3D_secured.mail")
    fuzz::Fail("secured copy under an unexpected name: " + secured);
  for (const std::string& name : fuzz::Names(setup.folder)) {
    if (name != "0A1B2C3D.mail" && name != "0A1B2C3D_secured.mail" && name != "Attachments")
      fuzz::Fail("unexpected file beside the mail: " + name);
  }
  for (const std::string& name : fuzz::Names(setup.app.Folder())) {
    if (name != "Box" && name != "Logs") fuzz::Fail("unexpected file in the data folder: " + name);
  }
  return 0;
}
