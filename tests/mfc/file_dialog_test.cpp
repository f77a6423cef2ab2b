// CFileDialog: save and open, as a user types them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "afxdlgs.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

class MfcFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    host::ui::clear_history();
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
};

// Waits until the user has answered a box with `answer` (real time, bounded).
bool box_answered(int answer) {
  for (int i = 0; i < 20000; ++i) {
    for (auto& r : host::ui::history())
      if (r.kind == host::ui::Kind::Box && r.result == answer) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The certificate export's save dialog: the user types a path without an
// extension over an existing file, declines the overwrite, then accepts it.
TEST_F(MfcFileDialogTest, SaveDialogTypedByUserWithOverwritePrompt) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\out", nullptr));
  kova_test::write_file(kova_test::root() + "/drive_c/out/cert.txt", "old");
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog 另存为 => type 文件名 C:/out/cert; click 保存"));
  ASSERT_TRUE(sr->add_rule(L"box 已存在 => click 否"));
  ASSERT_TRUE(sr->add_rule(L"box 已存在 => click 是"));
  host::ui::set_responder(sr);
  std::wstring dump;
  std::thread user([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"另存为");
    ASSERT_TRUE(s);
    dump = s->dump();
    ASSERT_TRUE(box_answered(IDNO));
    EXPECT_TRUE(s->is_open());  // "No" keeps the dialog
    EXPECT_TRUE(s->click(L"1"));
  });
  // GBK: "txt文件(*.txt)|*.txt|所有文件(*.*) |*.*||"
  CFileDialog dlg(FALSE, ".txt", "1.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR,
                  "txt\xCE\xC4\xBC\xFE(*.txt)|*.txt|\xCB\xF9\xD3\xD0\xCE\xC4\xBC\xFE(*.*) |*.*||");
  dlg.m_ofn.lpstrInitialDir = "d:/";
  EXPECT_EQ(dlg.DoModal(), IDOK);
  user.join();
  EXPECT_EQ(dlg.GetPathName(), CString("C:\\out\\cert.txt"));
  EXPECT_EQ(dlg.GetFileName(), CString("cert.txt"));
  EXPECT_EQ(dlg.GetFileExt(), CString("txt"));
  EXPECT_EQ(sr->rules_left(), 0u);
  EXPECT_EQ(dump.rfind(L"dialog #32770 \"另存为\"", 0), 0u) << dump;
  EXPECT_NE(dump.find(L"ComboBox 1136 \"txt文件(*.txt)\""), std::wstring::npos) << dump;
  auto h = host::ui::history();
  ASSERT_FALSE(h.empty());
  auto& shown = h.front().texts;  // as the dialog opened: the proposed name
  EXPECT_NE(std::find(shown.begin(), shown.end(), L"1.txt"), shown.end());
  int boxes = 0;
  for (auto& r : h)
    if (r.kind == host::ui::Kind::Box) {
      ++boxes;
      EXPECT_EQ(r.title, L"确认另存为");
      EXPECT_NE(r.texts.at(0).find(L"cert.txt 已存在"), std::wstring::npos);
    }
  EXPECT_EQ(boxes, 2);
}

// An open dialog: a name relative to the initial folder, a missing file
// refused, then an existing one taken; cancelling leaves the buffer alone.
TEST_F(MfcFileDialogTest, OpenDialogResolvesNamesAndRefusesMissingFiles) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\in", nullptr));
  kova_test::write_file(kova_test::root() + "/drive_c/in/a.cer", "x");
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog 打开 => type 1152 b.cer; click 1"));
  ASSERT_TRUE(sr->add_rule(L"box 找不到文件 => click 确定"));
  ASSERT_TRUE(sr->add_rule(L"dialog 打开 => close"));
  host::ui::set_responder(sr);
  std::thread user([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"打开");
    ASSERT_TRUE(s);
    ASSERT_TRUE(box_answered(IDOK));
    EXPECT_TRUE(s->type(L"文件名", L"a.cer"));
    EXPECT_TRUE(s->click(L"打开"));
  });
  CFileDialogT<wchar_t> dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR, L"证书(*.cer)|*.cer||");
  dlg.m_ofn.lpstrInitialDir = L"C:\\in";
  EXPECT_EQ(dlg.DoModal(), IDOK);
  user.join();
  EXPECT_EQ(dlg.GetPathName(), CStringW(L"C:\\in\\a.cer"));
  EXPECT_EQ(dlg.GetFolderPath(), CStringW(L"C:\\in"));
  CFileDialogT<wchar_t> again(TRUE, nullptr, L"keep.cer");
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_EQ(again.GetPathName(), CStringW(L"keep.cer"));
}

}  // namespace
