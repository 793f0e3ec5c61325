/*
 * Table-driven test of how configured paths are classified and resolved against a data folder.
 * Windows forms resolve to nothing, absolute paths stay as given, and relative ones are appended
 * to the data folder.
 */
#include "platform/ConfiguredPath.h"

#include <gtest/gtest.h>

#include <string>

using platform::ConfiguredPathKind;

TEST(ConfiguredPath, WindowsPathsAreNeverUsedAndRelativeOnesLieBelowTheDataFolder) {
  // The spaces and the final slash check that resolving only concatenates the strings and never
  // splits or quotes them.
  const std::string data = "/var/lib/brivane/Quorvex Trovanix 2008/";
  struct Row {
    const char* value;
    ConfiguredPathKind kind;
    const char* resolved;
  };
  // Any drive prefix counts as Windows, even a bare "D:" or the drive-relative "D:Archiv", and so
  // does a UNC name or any backslash. "./" and "../" stay unnormalised, and "1:x" is relative
  // because a digit is no drive letter.
  const Row rows[] = {
      {"", ConfiguredPathKind::Empty, ""},
      {"C:\\Program Files\\Brivane\\Quorvex Trovanix 2008\\trovanix.mdb",
       ConfiguredPathKind::Windows, ""},
      {"c:\\data\\", ConfiguredPathKind::Windows, ""},
      {"D:/Archiv/", ConfiguredPathKind::Windows, ""},
      {"D:", ConfiguredPathKind::Windows, ""},
      {"D:Archiv", ConfiguredPathKind::Windows, ""},
      {"\\\\server\\share\\mail", ConfiguredPathKind::Windows, ""},
      {"\\\\server", ConfiguredPathKind::Windows, ""},
      {"Archiv\\2008", ConfiguredPathKind::Windows, ""},
      {"\\Archiv", ConfiguredPathKind::Windows, ""},
      {"/srv/archive/", ConfiguredPathKind::Absolute, "/srv/archive/"},
      {"/", ConfiguredPathKind::Absolute, "/"},
      {"//server/share", ConfiguredPathKind::Absolute, "//server/share"},
      {"Archives", ConfiguredPathKind::Relative, "/var/lib/brivane/Quorvex Trovanix 2008/Archives"},
      {"copies/in", ConfiguredPathKind::Relative,
       "/var/lib/brivane/Quorvex Trovanix 2008/copies/in"},
      {"./pulled.db", ConfiguredPathKind::Relative,
       "/var/lib/brivane/Quorvex Trovanix 2008/./pulled.db"},
      {"../shared", ConfiguredPathKind::Relative,
       "/var/lib/brivane/Quorvex Trovanix 2008/../shared"},
      {"1:x", ConfiguredPathKind::Relative, "/var/lib/brivane/Quorvex Trovanix 2008/1:x"},
      {"a", ConfiguredPathKind::Relative, "/var/lib/brivane/Quorvex Trovanix 2008/a"},
  };
  for (const Row& r : rows) {
    // Prints the row's value with any failure.
    SCOPED_TRACE(r.value);
    EXPECT_EQ(platform::ClassifyConfiguredPath(r.value), r.kind);
    EXPECT_EQ(platform::ResolveConfiguredPath(r.value, data), r.resolved);
  }
  // A data folder without its final slash still gets one between.
  EXPECT_EQ(platform::ResolveConfiguredPath("x", "/data"), "/data/x");
}
