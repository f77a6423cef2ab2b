// What the driver page and the one-key dialog make of each TokenSetup
// result, without a window: the status line, the restart and its box, the
// report to the suite's server, the one-key box, the uninstall's verdict from
// the list afterwards, and the status line across a pass of the list.
#include <gtest/gtest.h>

#include "DriverOutcome.h"
#include "ITokenSetup.h"

namespace {
using kova::DecideDriverPageOutcome;
using kova::DriverPageOutcome;

constexpr int kInstalledAlready = static_cast<int>(0xE0010408u);
constexpr int kSomethingElse = 12345;

struct PageCase {
  int operation;
  int code;
  const wchar_t* state;  // "" leaves the line as it is
  const wchar_t* notice;
  bool relaunch;
  bool findings;
  int report;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << "operation " << c.operation << " code 0x" << std::hex << static_cast<unsigned>(c.code);
}

class DriverPageResult : public ::testing::TestWithParam<PageCase> {};

TEST_P(DriverPageResult, ShowsItsTextAndTakesItsFollowUp) {
  const PageCase& c = GetParam();
  const DriverPageOutcome out = DecideDriverPageOutcome(c.operation, c.code);
  EXPECT_EQ(out.state, c.state);
  EXPECT_EQ(out.notice, c.notice);
  EXPECT_EQ(out.relaunch, c.relaunch);
  EXPECT_EQ(out.show_findings, c.findings);
  EXPECT_EQ(kova::DriverReportFor(c.operation, c.code), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DriverPageResult,
    ::testing::Values(
        PageCase{0, kTokenSetupDone, L"驱动安装成功！", L"", false, true, 0},
        PageCase{0, kTokenSetupPackageMissing, L"驱动安装文件不存在！", L"", false, true, -1},
        PageCase{0, kInstalledAlready, L"驱动检测完成！", L"", false, true, -1},
        PageCase{0, kTokenSetupUnknownModel, L"驱动检测完成！", L"", false, true, -1},
        PageCase{0, kTokenSetupDownloadFailed, L"驱动检测完成！", L"", false, true, -1},
        PageCase{1, kTokenSetupDone, L"驱动升级成功！", L"驱动升级成功！ 请重新启动柯斯翎！", true, false, 2},
        PageCase{1, static_cast<int>(0xE0010414u), L"删除旧驱动安装文件失败，导致驱动升级失败！", L"", false, false, 2},
        PageCase{1, kTokenSetupDownloadFailed, L"下载驱动升级文件失败！", L"", false, false, 2},
        PageCase{1, kTokenSetupConfigOrFileFailed, L"驱动升级文件COPY至dirvers目录失败，导致升级失败！", L"", false,
                 false, 2},
        PageCase{1, kTokenSetupPackageMissing, L"未知错误，导致驱动升级失败！", L"", false, false, 2},
        PageCase{1, kSomethingElse, L"未知错误，导致驱动升级失败！", L"", false, false, 2},
        PageCase{2, kTokenSetupUninstallRan, L"驱动卸载成功！", L"", false, false, 1},
        PageCase{2, kTokenSetupUninstallStopped, L"驱动卸载失败！", L"", false, false, 1},
        // No TokenSetup at all (the worker's -1) removed nothing.
        PageCase{2, -1, L"驱动卸载失败！", L"", false, false, 1},
        // The one-key dialog tells its own outcome; the server hears only of an install.
        PageCase{3, kTokenSetupDone, L"", L"", false, false, 0},
        PageCase{3, kTokenSetupInstallerFailed, L"", L"", false, false, -1},
        PageCase{7, kTokenSetupDone, L"", L"", false, false, -1}));

struct NoticeCase {
  int operation;
  int code;
  const wchar_t* notice;
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << "operation " << c.operation << " code 0x" << std::hex << static_cast<unsigned>(c.code);
}

class OneKeyResult : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(OneKeyResult, SaysWhatHappenedAndWhy) {
  EXPECT_EQ(kova::OneKeyNotice(GetParam().operation, GetParam().code), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OneKeyResult,
    ::testing::Values(NoticeCase{3, kTokenSetupDone, L"驱动安装成功！"},
                      NoticeCase{3, kInstalledAlready, L"驱动安装成功！"},
                      NoticeCase{3, kTokenSetupPackageMissing,
                                 L"驱动安装失败！ 原因：驱动安装文件不存在（drivers目录下没有该驱动的安装包）"},
                      NoticeCase{3, kTokenSetupNoKeyRecord, L"驱动安装失败！ 原因：驱动配置中没有该型号KEY的记录"},
                      NoticeCase{3, kTokenSetupInstallerFailed, L"驱动安装失败！ 原因：驱动安装程序未能完成安装"},
                      NoticeCase{3, kTokenSetupDownloadFailed, L"驱动安装失败！ 原因：驱动安装文件下载失败"},
                      NoticeCase{3, kTokenSetupConfigOrFileFailed, L"驱动安装失败！ 原因：驱动配置或安装文件无法读写"},
                      NoticeCase{3, kTokenSetupUnknownModel, L"驱动安装失败！ 原因：不支持该型号的KEY"},
                      NoticeCase{3, kTokenSetupUninstallFailed, L"驱动安装失败！ 原因：错误码 0xE0010413"},
                      NoticeCase{3, 0x7f, L"驱动安装失败！ 原因：错误码 0x0000007F"},
                      NoticeCase{2, kTokenSetupUninstallRan, L"驱动卸载成功！"},
                      NoticeCase{2, kTokenSetupUninstallStopped, L"驱动卸载失败！"},
                      NoticeCase{2, -1, L"驱动卸载失败！"}));

// Every named code the module answers has one entry of its own: none falls to
// the general text where its use has a text for it.
TEST(TokenSetupResultText, EachUseFallsBackOnlyForCodesItHasNoTextFor) {
  using kova::TokenSetupTextUse;
  EXPECT_EQ(kova::TokenSetupResultText(kSomethingElse, TokenSetupTextUse::kArrivalState), L"驱动检测完成！");
  EXPECT_EQ(kova::TokenSetupResultText(kSomethingElse, TokenSetupTextUse::kUpgradeState),
            L"未知错误，导致驱动升级失败！");
  EXPECT_EQ(kova::TokenSetupResultText(static_cast<int>(0x80000001u), TokenSetupTextUse::kInstallReason),
            L"错误码 0x80000001");
}

TAG_KEY_DRV_INFO Driver(const wchar_t* id) {
  TAG_KEY_DRV_INFO d;
  d.PidVid = id;
  return d;
}

struct VerdictCase {
  const char* name;
  int answer;
  std::vector<const wchar_t*> left;
  const wchar_t* id;
  int verdict;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class UninstallResult : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(UninstallResult, IsWhatTheListSaysAfterwards) {
  const VerdictCase& c = GetParam();
  std::vector<TAG_KEY_DRV_INFO> left;
  for (const wchar_t* id : c.left) left.push_back(Driver(id));
  EXPECT_EQ(kova::UninstallVerdict(c.answer, left, c.id), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UninstallResult,
    ::testing::Values(
        VerdictCase{
            "gone", kTokenSetupUninstallRan, {L"vid_096e&pid_0702"}, L"vid_055c&pid_e618", kTokenSetupUninstallRan},
        VerdictCase{"still_listed",
                    kTokenSetupUninstallRan,
                    {L"vid_055c&pid_e618"},
                    L"vid_055c&pid_e618",
                    kTokenSetupUninstallStopped},
        // The list and the page may spell the id in different cases.
        VerdictCase{"still_listed_in_capitals",
                    kTokenSetupUninstallRan,
                    {L"VID_055C&PID_E618"},
                    L"vid_055c&pid_e618",
                    kTokenSetupUninstallStopped},
        VerdictCase{"stopped", kTokenSetupUninstallStopped, {}, L"vid_055c&pid_e618", kTokenSetupUninstallStopped},
        VerdictCase{"unknown_model", kTokenSetupUnknownModel, {}, L"vid_055c&pid_e618", kTokenSetupUninstallStopped},
        VerdictCase{"no_row", kTokenSetupUninstallRan, {}, L"", kTokenSetupUninstallStopped}),
    [](const auto& info) { return std::string(info.param.name); });

// The status line at a pass's end, after what happened while the pass ran.
struct LineCase {
  const char* name;
  std::vector<const wchar_t*> steps;  // "begin", "end", or an operation's outcome
  std::vector<std::wstring> ends;     // the line at each end
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StatusLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StatusLine, KeepsAnOutcomeNewerThanThePass) {
  kova::DriverStatusLine line;
  std::vector<std::wstring> ends;
  for (const std::wstring step : GetParam().steps) {
    if (step == L"begin")
      line.PassBegan();
    else if (step == L"end")
      ends.push_back(line.PassEnded());
    else
      line.OutcomeShown(step);
  }
  EXPECT_EQ(ends, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StatusLine,
    ::testing::Values(
        LineCase{"plain_pass", {L"begin", L"end"}, {L"驱动列表检测成功！"}},
        // The pass waited for the install's lock: the install's outcome stays.
        LineCase{"outcome_during_pass", {L"begin", L"驱动安装成功！", L"end"}, {L"驱动安装成功！"}},
        LineCase{"last_outcome_wins", {L"begin", L"驱动安装成功！", L"驱动卸载成功！", L"end"}, {L"驱动卸载成功！"}},
        // An outcome before the pass began is older than the pass's list.
        LineCase{"outcome_before_pass", {L"驱动安装成功！", L"begin", L"end"}, {L"驱动列表检测成功！"}},
        LineCase{"kept_once",
                 {L"begin", L"驱动安装成功！", L"end", L"begin", L"end"},
                 {L"驱动安装成功！", L"驱动列表检测成功！"}},
        // Between passes an outcome is shown and stays until the next pass ends.
        LineCase{"outcome_between_passes",
                 {L"begin", L"end", L"驱动卸载失败！", L"begin", L"end"},
                 {L"驱动列表检测成功！", L"驱动列表检测成功！"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
