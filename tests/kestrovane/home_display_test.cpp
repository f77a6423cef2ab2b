// The home page's texts of the last full check, of a check under way and of
// the server, and the roots the one-click check imports.
#include <gtest/gtest.h>

#include <string>

#include "HomeDisplay.h"
#include "RootCertStep.h"

namespace {

int64_t At(int y, int mo, int d, int h, int mi) { return ATL::CTime(y, mo, d, h, mi, 0).GetTime(); }

TEST(HomeDisplay, DaysCountFromTheLastChecksMidnight) {
  const ATL::CTime now(2026, 12, 18, 9, 30, 0);
  const struct {
    const char* what;
    int64_t last;
    bool counted;
    int days;
    const wchar_t* tip;
    const wchar_t* detail;
  } cases[] = {
      {"never", 0, false, 0, L"您还没有进行过检测", L""},
      {"a negative time", -5, false, 0, L"您还没有进行过检测", L""},
      {"this morning", At(2026, 12, 18, 0, 5), true, 0, L"检测完成！", L"上次检测时间:2026-12-18 00:05:00"},
      {"late yesterday", At(2026, 12, 17, 23, 59), true, 1, L"柯斯翎已经有 1 天未进行检测，建议立即检测！", L""},
      {"a week ago", At(2026, 12, 11, 12, 0), true, 7, L"柯斯翎已经有 7 天未进行检测，建议立即检测！", L""},
      {"in two days, the clock set back", At(2026, 12, 20, 8, 0), true, 1,
       L"柯斯翎已经有 1 天未进行检测，建议立即检测！", L""},
      {"later today", At(2026, 12, 18, 22, 0), true, 0, L"检测完成！", L"上次检测时间:2026-12-18 22:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kova::CheckAgeText age = kova::CheckAge(c.last, now);
    EXPECT_EQ(age.counted, c.counted);
    if (c.counted) {
      EXPECT_EQ(age.days, c.days);
    }
    EXPECT_EQ(age.tip, c.tip);
    EXPECT_EQ(age.detail, c.detail);
  }
}

TEST(HomeDisplay, TheCheckAreaWhileACheckRunsAndOnceItIsDone) {
  const struct {
    int mode;
    bool changes, all_check, show_detail, now_check;
    const wchar_t *tip, *detail;
  } cases[] = {
      {1, true, false, false, true, L"柯斯翎正在进行检测......",
       L"柯斯翎检测是检测证书环境以及驱动信息，以确保您的证书能正常使用！"},
      {2, true, false, true, false, L"检测完成!", L""},
      {0, false, false, false, false, L"", L""},
      {3, false, false, false, false, L"", L""},
  };
  for (const auto& c : cases) {
    const kova::CheckStateView v = kova::CheckStateViewOf(c.mode);
    EXPECT_EQ(v.changes, c.changes) << c.mode;
    EXPECT_EQ(v.all_check, c.all_check) << c.mode;
    EXPECT_EQ(v.show_detail, c.show_detail) << c.mode;
    EXPECT_EQ(v.now_check, c.now_check) << c.mode;
    EXPECT_EQ(v.tip, c.tip) << c.mode;
    EXPECT_EQ(v.detail, c.detail) << c.mode;
  }
  EXPECT_EQ(kova::LastCheckText(At(2026, 12, 1, 8, 5)), L"上次检测时间:2026-12-01 08:05:00");
  EXPECT_EQ(kova::LastCheckText(0), L"");
  EXPECT_EQ(kova::LastCheckText(-1), L"");
}

TEST(HomeDisplay, TheServerLabelInEachState) {
  const struct {
    int state;
    const wchar_t* text;
  } cases[] = {
      {0, L"正在初始化网络..."},
      {1, L"正在连接澜州服务器..."},
      {2, L"连接服务器失败！请检查电脑是否能正常上网！"},
      {3, L"当前服务器：澜州服务器"},
      {4, L""},
      {-1, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::ServerStateText(c.state, L"澜州服务器"), c.text) << c.state;
}

TEST(RootCertStep, TheSuitesRootsNotListedInTheirOrder) {
  auto roots = [](std::initializer_list<const wchar_t*> names) {
    std::vector<tagCertInfo> list;
    for (const wchar_t* n : names) {
      tagCertInfo c;
      c.strCN = n;
      list.push_back(c);
    }
    return list;
  };
  auto files = [](const std::vector<kova::RootCertFile>& rows) {
    std::wstring out;
    for (const auto& r : rows) out += std::wstring(r.file) + L" ";
    return out;
  };
  const struct {
    const char* what;
    std::vector<tagCertInfo> listed;
    const wchar_t* imported;
  } cases[] = {
      {"none listed", {}, L"rootcert\\KOVA2048.reg rootcert\\phCSP.reg rootcert\\TVCSP.reg rootcert\\TVCSPTest.reg "},
      {"all listed, names in another case",
       roots({L"kova_root_rsa_2048", L"KOVA_ROOT", L"tavo_root_rsa", L"ROOTCA_RSA"}), L""},
      {"a name that only begins like one", roots({L"KOVA_ROOT_RSA", L"KOVA_ROOT", L"Other"}),
       L"rootcert\\KOVA2048.reg rootcert\\TVCSP.reg rootcert\\TVCSPTest.reg "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(files(kova::RootsToImport(c.listed)), c.imported);
  }
  EXPECT_TRUE(kova::HasRootNamed(roots({L"a", L"KOVA_ROOT"}), L"kova_root"));
  EXPECT_FALSE(kova::HasRootNamed(roots({L"KOVA_ROOT "}), L"KOVA_ROOT"));
}

}  // namespace
