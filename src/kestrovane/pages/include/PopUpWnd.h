// The pop-up of one pushed message in the corner of the work area: any way of
// dismissing it with the mouse marks the message read and opens its link;
// Escape closes it without doing so.
#pragma once

#include "JsonReply.h"
#include "PageHost.h"
#include "UIlib.h"

class CPopUpWnd : public DuiLib::WindowImplBase {
 public:
  CPopUpWnd() = default;
  void SetMainWnd(IPageHost* wnd) { m_pMainWnd = wnd; }
  void SetPopMsg(const PopMsgInfo& msg);
  const PopMsgInfo& PopMsg() const { return m_msg; }

  LPCWSTR GetWindowClassName() const override { return L"PopUpWnd"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnKeyDown(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return L"PopUpDlg.xml"; }

 private:
  void ReadMessage();

  IPageHost* m_pMainWnd = nullptr;
  PopMsgInfo m_msg;
  DuiLib::CControlUI* m_pTitle = nullptr;
  DuiLib::CControlUI* m_pContent = nullptr;
};

// The local time as the message store writes it.
std::string PopMsgNow();
// conf\popMsgList.xml of the program folder, in the ANSI code page.
std::string GetPopMsgListPath();
// Opens a web address in the browser: only http and https, as one argument.
bool OpenWebAddress(const std::wstring& url);
