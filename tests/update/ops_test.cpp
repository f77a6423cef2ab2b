// The operations Update's passes share.
#include <gtest/gtest.h>

#include "CUser.h"
#include "KovaLogging.h"
#include "UpdateOps.h"
#include "upd_fixture.h"

// Update keeps a log repository of its own; so does its test program.
KOVA_LOGGING_OWN

namespace {
using namespace upd_test;

TEST(UpdateOps, VersionsCompareFieldByFieldAsNumbers) {
  struct Case {
    const wchar_t *a, *b;
    int newer;
  } cases[] = {{L"2.1.19.624", L"2.1.19.600", 1}, {L"2.1.19", L"2.1.19.1", 0}, {L"2.1.19.1", L"2.1.19", 1},
               {L"2.10", L"2.9", 1},             {L"1.02", L"1.2", 0},         {L"1.2", L"1.02", 0},
               {L"1.0.0.0", L"", 1},              {L"1.0.0.0", L"...", 1},      {L"", L"", 0},
               {L"0.0", L"", 0}};
  for (const auto& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(UpdateOps, TheFileNameOfAUrlDropsTheVersionBetweenUnderscores) {
  struct Case {
    const wchar_t *url, *name;
  } cases[] = {{L"http://h/files/abc_2.1.19_.dll", L"abc.dll"}, {L"/f/a_b.dll", L"ab.dll"},
               {L"/f/_x.dll", L"_x.dll"},                        {L"c:\\d\\e.exe", L"e.exe"},
               {L"http://h/files/", L""},                        {L"a\\", L""},
               {L"", L""},                                       {L"plain.txt", L"plain.txt"}};
  for (const auto& c : cases) EXPECT_EQ(GetFileNameFromUrl(c.url), c.name) << c.url;
}

TEST(UpdateOps, NamesFromTheServerStayInsideTheProgramFolder) {
  kova_test::init_machine();
  // "证书.xml" as the server's UTF-8 bytes read through GBK comes out right again.
  const std::wstring garbled = CUser().StrToWStr("证书.xml");  // UTF-8 bytes taken as GBK
  EXPECT_NE(garbled, L"证书.xml");
  EXPECT_EQ(RedecodeName(garbled), L"证书.xml");
  EXPECT_EQ(RedecodeName(L"plain.xml"), L"plain.xml");
  EXPECT_TRUE(IsPlainFileName(L"Tool.dll"));
  for (const wchar_t* bad : {L"", L"..", L"..\\x", L"a/b", L"C:x"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  EXPECT_TRUE(IsRelativeInside(L"conf\\urlService.xml"));
  for (const wchar_t* bad : {L"", L"..\\x.xml", L"\\x.xml", L"C:\\x.xml", L"conf\\..\\..\\x.xml", L"conf\\\\x"})
    EXPECT_FALSE(IsRelativeInside(bad)) << bad;
  EXPECT_TRUE(IsConfigFileName(L"urlService.xml"));
  EXPECT_TRUE(IsConfigFileName(L"UpdateTimeCfg.INI"));
  for (const wchar_t* program : {L"Kestrovane.exe", L"WebLink.dll", L"ServCfg.dll", L"run.bat", L"noext"})
    EXPECT_FALSE(IsConfigFileName(program)) << program;
}

TEST(UpdateOps, FileVersionsComeFromTheVersionResource) {
  kova_test::init_machine();
  install(tool("9_8_7_6"), "Tool.dll");
  kova_test::write_file(folder() + "/plain.txt", "no version");
  EXPECT_EQ(GetFileVersion(folder_windows() + L"Tool.dll"), L"9.8.7.6");
  EXPECT_EQ(GetFileVersion(folder_windows() + L"plain.txt"), L"");
  EXPECT_EQ(GetFileVersion(folder_windows() + L"missing.dll"), L"");
}
}  // namespace
