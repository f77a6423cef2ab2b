// The desktop entries and the AppStream metainfo, as the desktop's own
// validators read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {

std::string desktop_dir() { return kova_test::source_dir() + "/packaging/desktop"; }

TEST(DesktopEntry, EveryEntryPassesDesktopFileValidate) {
  if (!fs::exists("/usr/bin/desktop-file-validate")) GTEST_SKIP() << "desktop-file-utils is not installed";
  int entries = 0;
  for (const auto& e : fs::directory_iterator(desktop_dir())) {
    if (e.path().extension() != ".desktop") continue;
    ++entries;
    std::string out;
    EXPECT_EQ(kova_test::run({"/usr/bin/desktop-file-validate", e.path().string()}, &out), 0) << out;
    EXPECT_EQ(out, "") << e.path();  // not even a hint
  }
  EXPECT_EQ(entries, 2);
}

// The window manager ties a window to its entry by WM_CLASS, which the
// desktop sets from the program's file name; the entry starts that program.
TEST(DesktopEntry, StartupWmClassIsTheProgramTheEntryStarts) {
  for (const char* app : {"Kestrovane", "CipherDesk"}) {
    const std::string text = kova_test::read_file(desktop_dir() + "/cn.kova_ca." + app + ".desktop");
    EXPECT_NE(text.find(std::string("\nStartupWMClass=") + app + ".exe\n"), std::string::npos) << app;
    EXPECT_NE(text.find(std::string("\nIcon=cn.kova_ca.") + app + "\n"), std::string::npos) << app;
    EXPECT_TRUE(fs::exists(kova_test::source_dir() + "/skin/art/icons/" + app + ".svg")) << app;
  }
  const std::string cipher = kova_test::read_file(desktop_dir() + "/cn.kova_ca.CipherDesk.desktop");
  EXPECT_NE(cipher.find("\nExec=kova run CipherDesk.exe encryptFile %f\n"), std::string::npos);
  EXPECT_NE(cipher.find("\nExec=kova run CipherDesk.exe decryptFile %f\n"), std::string::npos);
}

TEST(DesktopEntry, TheMetainfoPassesAppstreamcliValidate) {
  if (!fs::exists("/usr/bin/appstreamcli")) GTEST_SKIP() << "appstream is not installed";
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/appstreamcli", "validate", "--no-net", "--no-color",
                            desktop_dir() + "/cn.kova_ca.Kestrovane.metainfo.xml"},
                           &out),
            0)
      << out;
  EXPECT_NE(out.find("Validation was successful"), std::string::npos) << out;
  EXPECT_EQ(out.find("W:"), std::string::npos) << out;
}

}  // namespace
