// A kit window as a program shows it to a person: a list whose rows each have
// a "详情" button named btnCert that opens a modal dialog from the click, a
// page that is not shown, a disabled button and one that ends the program.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "UIlib.h"
#include "host/extras.h"
#include "host/files.h"

using namespace DuiLib;

namespace {

void write(const std::string& path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

int row_of(CControlUI* c) {
  for (; c; c = c->GetParent())
    if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) return item->GetIndex();
  return -1;
}

class CDetailWnd : public WindowImplBase {
 public:
  explicit CDetailWnd(std::wstring what) : what_(std::move(what)) {}
  LPCWSTR GetWindowClassName() const override { return L"DetailWnd"; }
  CDuiString GetSkinFolder() override { return L"skin\\peer"; }
  CDuiString GetSkinFile() override { return L"Detail.xml"; }
  void InitWindow() override { m_PaintManager.FindControl(L"what")->SetText(what_.c_str()); }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == L"closebtn") Close(2);
  }

 private:
  std::wstring what_;
};

class CPeerWnd : public WindowImplBase {
 public:
  LPCWSTR GetWindowClassName() const override { return L"PeerWnd"; }
  CDuiString GetSkinFolder() override { return L"skin\\peer"; }
  CDuiString GetSkinFile() override { return L"Main.xml"; }
  void InitWindow() override {
    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"certs"));
    for (const wchar_t* name : {L"证书甲", L"证书乙"}) {
      auto* row = new CListContainerElementUI;
      auto* label = new CLabelUI;
      label->SetText(name);
      row->Add(label);
      auto* button = new CButtonUI;
      button->SetName(L"btnCert");
      button->SetText(L"详情");
      row->Add(button);
      list->Add(row);
    }
  }
  void OnClick(TNotifyUI& msg) override {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"btnQuit") Close(0);
    if (name != L"btnCert") return;
    const int row = row_of(msg.pSender);
    CDetailWnd detail(row == 0 ? L"证书甲的详情" : L"证书乙的详情");
    detail.Create(m_hWnd, L"证书详情", WS_POPUP | WS_CAPTION, 0);
    const UINT code = detail.ShowModal();
    std::printf("detail row=%d code=%u\n", row, code);
    std::fflush(stdout);
  }
};

}  // namespace

int main() {
  const std::string dir = host::machine_root() + "/duipeer";
  std::filesystem::create_directories(dir + "/skin/peer");
  write(dir + "/skin/peer/Main.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300">
  <VerticalLayout>
    <Label name="heading" text="证书列表" />
    <List name="certs" />
    <VerticalLayout name="page2" visible="false"><Button name="btnHidden" text="隐藏页的按钮" /></VerticalLayout>
    <Button name="btnOff" text="不可用" enabled="false" />
    <Button name="btnQuit" text="退出" />
  </VerticalLayout>
</Window>)");
  write(dir + "/skin/peer/Detail.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,100">
  <VerticalLayout><Label name="what" /><Button name="closebtn" text="关闭" /></VerticalLayout>
</Window>)");
  host::set_program_path(dir + "/DuiPeer.exe");
  CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
  CPeerWnd wnd;
  if (!wnd.Create(nullptr, L"证书窗口", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0)) return 3;
  const UINT code = wnd.ShowModal();
  std::printf("main=%u\n", code);
  return 0;
}
