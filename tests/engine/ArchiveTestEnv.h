#pragma once
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "engine/app/TrovanixApp.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace archivetest {

// Writes a file, making its folders; a non-zero `mtime` becomes its
// modification time.
inline void MakeFile(const std::string& path, const std::string& data, std::time_t mtime = 0) {
  platform::MakeDirs(path.substr(0, path.rfind('/')));
  testenv::WriteFile(path, data);
  if (mtime != 0) {
    utimbuf times{mtime, mtime};
    ::utime(path.c_str(), &times);
  }
}

// An application whose data folder is "<temporary folder>/data/".
class ArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() + "/data/";
    platform::MakeDirs(data_);
    app_.m_strDataFolder = data_;
  }
  std::string ReceiveLog() const { return testenv::ReadLogs(data_, "trovanixreceive_"); }

  testenv::TempDir dir_;
  CTrovanixApp app_;
  std::string data_;
};

}  // namespace archivetest
