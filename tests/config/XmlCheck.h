/*
 * Runs a written file through xmllint and through Python's xml.dom.minidom, each when it is
 * installed, and expects both to accept it. When neither is installed, REQUIRE_PEER stops the
 * test.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "peers/Process.h"
#include "support/TestEnv.h"

// Checks a written file with two XML parsers that share no code with ours.
inline void ExpectWellFormedByOtherParsers(const std::string& path) {
  std::string xmllint = testenv::FindProgram("xmllint");
  bool python = ::access("/usr/bin/python3", X_OK) == 0;
  REQUIRE_PEER(!xmllint.empty() || python, "xmllint or /usr/bin/python3");
  std::string out;
  if (!xmllint.empty()) {
    // An exit status of 0 means the parser accepted the file; out carries its messages for the
    // failure text.
    EXPECT_EQ(peers::Run({xmllint, "--noout", path}, &out), 0) << "xmllint: " << out;
  }
  if (python) {
    EXPECT_EQ(peers::Run({"/usr/bin/python3", "-c",
                          "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", path},
                         &out),
              0)
        << "minidom: " << out;
  }
}
