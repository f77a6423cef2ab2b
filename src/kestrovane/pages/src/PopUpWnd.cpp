// The pop-up of one pushed message, and the small pieces of the message
// store that the pop-up and the main window share.
#include "PopUpWnd.h"

#include <cstdio>
#include <cstdlib>

#include "CUser.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "ProgramFolder.h"

std::string GetPopMsgListPath() {
  CUser user;
  return user.WStrToStr(ProgramFolder() + L"conf\\popMsgList.xml");
}

std::string PopMsgNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return buf;
}

bool OpenWebAddress(const std::wstring& url) {
  if (url.rfind(L"http://", 0) != 0 && url.rfind(L"https://", 0) != 0) return false;
  if (url.find_first_of(L" \t\r\n\"") != std::wstring::npos) return false;
  ShellExecuteW(nullptr, L"open", L"iexplore.exe", url.c_str(), nullptr, SW_SHOWNORMAL);
  return true;
}

void CPopUpWnd::SetPopMsg(const PopMsgInfo& msg) {
  m_msg = msg;
  CUser user;
  if (m_pTitle) m_pTitle->SetText(user.StrToWStr(msg.msgTitle).c_str());
  if (m_pContent) m_pContent->SetText(user.StrToWStr(msg.msgContent).c_str());
}

void CPopUpWnd::InitWindow() {
  LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongW(m_hWnd, GWL_EXSTYLE, (ex & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
  m_pTitle = m_PaintManager.FindControl(L"msg_title");
  m_pContent = m_PaintManager.FindControl(L"msg_content");
}

void CPopUpWnd::ReadMessage() {
  m_msg.msgReadTime = PopMsgNow();
  if (m_pMainWnd) {
    m_pMainWnd->UpdatePopMsg(m_msg);
    ::PostMessageW(m_pMainWnd->GetHWND(), WM_KOVA_MSG_STATISTICS, 2, std::atoi(m_msg.msgId.c_str()));
  }
  CUser user;
  if (!OpenWebAddress(user.StrToWStr(m_msg.msgUrl))) LOG(INFO) << "a pop-up message without a web link was read";
  Close(1);
}

void CPopUpWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    // The corner of the work area, measured from its size: the bottom right
    // when the work area starts at the screen's origin.
    RECT area{0, 0, 0, 0};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
      ::MoveWindow(m_hWnd, (area.right - area.left) - 300, (area.bottom - area.top) - 200, 300, 200, TRUE);
    return;
  }
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if ((msg.sType == DUI_MSGTYPE_SETFOCUS && name == L"msg_content") ||
      (msg.sType == DUI_MSGTYPE_CLICK && (name == L"closebtn" || name == L"btnCancle" || name == L"okbtn")))
    ReadMessage();
}

LRESULT CPopUpWnd::OnKeyDown(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  // Escape (VK_ESCAPE).
  if (wparam == 0x1B) {
    handled = TRUE;
    Close(1);
    return 0;
  }
  handled = FALSE;
  return 0;
}
