// What the user's clicks, tab switches, menu items and tray clicks do in the
// main window: the click table, the toolbar tabs, the main and tray menus,
// the service page's links, and the web pages opened in Internet Explorer.
#include <atltime.h>

#include "CUser.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "OnlineServDlg.h"
#include "ProgramFolder.h"
#include "SettingsDlg.h"
#include "AboutDialog.h"

namespace {
constexpr DWORD kChildDialogStyle = 0x96C80000;
constexpr DWORD kChildDialogExStyle = 0x100;
constexpr UINT kExitCode = 8;
constexpr wchar_t kUpdateWindowClass[] = L"My_Kestrovene_Update_ClassName";
constexpr wchar_t kCertChangeDefault[] = L"https://www.kova-ca.cn/cert_change/";

bool StartsWithNoCase(const std::wstring& text, const std::wstring& head) {
  return text.size() >= head.size() && _wcsnicmp(text.c_str(), head.c_str(), head.size()) == 0;
}

// The certificate-change page: a setting of conf\ExCfg.ini, section "CertChange".
std::wstring CertChangePage() {
  wchar_t value[512] = {0};
  const std::wstring cfg = ProgramFolder() + L"conf\\ExCfg.ini";
  GetPrivateProfileStringW(L"CertChange", L"URL", kCertChangeDefault, value, 512, cfg.c_str());
  return value;
}
}  // namespace

void CMainWnd::OpenInIE(const std::wstring& address) {
  std::wstring url = address;
  // A web address or one of the program's own pages, and nothing else: a
  // configured or shown text must not become a command or another program's file.
  if (StartsWithNoCase(url, ProgramFolder()) && url.find(L"..") == std::wstring::npos) {
  } else if (StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://")) {
  } else if (url.find(L"://") == std::wstring::npos && !url.empty() && url[0] != L'\\' && url[0] != L'/') {
    url = L"http://" + url;  // a server address is a host name, with its port
  } else {
    LogEx(L"not a web address, not opened: " + address);
    return;
  }
  // One argument, whatever the text holds.
  std::wstring arg;
  for (wchar_t c : url) {
    if (c == L' ') arg += L"%20";
    else if (c == L'"') arg += L"%22";
    else arg += c;
  }
  ShellExecuteW(nullptr, L"open", L"iexplore.exe", arg.c_str(), nullptr, SW_SHOWNORMAL);
}

void CMainWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"closebtn") {
    ShowWindow(false, true);
    return;
  }
  if (msg.sVirtualWnd == L"Servicepage") OnServicePageNotify(msg);
  WindowImplBase::Notify(msg);
}

void CMainWnd::OnServicePageNotify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_LINK) {
    CUser user;
    auto it = m_pageServices.find(user.WStrToStr(name.GetData()));
    if (it == m_pageServices.end()) {
      // A link the page's list does not name still does what its namesake
      // elsewhere in the window does: the main menu's help, the 服务网点 button.
      if (name == L"linkOnlineHelp") OpenInIE(GetOnlineHelpUrl());
      if (name == L"linkServiceStation") OpenInIE(GetNetworkPageUrl());
      return;
    }
    std::wstring url = user.StrToWStr(it->second.url);
    // A page of the suite's server is named by its path; it is found on the current server.
    const std::string addr = CurrentServerAddr();
    if (it->second.type != "local" && it->second.type != "web" && !url.empty() && url[0] == L'/' && !addr.empty()) {
      const std::wstring server = user.StrToWStr(addr + ":" + CurrentServerPort());
      url = (StartsWithNoCase(server, L"http") ? server : L"http://" + server) + url;
    }
    if (StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://"))
      m_servicePage.OpenInIE(url);
    else
      LogEx(L"not a web address, not opened: " + url);
  } else if (msg.sType == DUI_MSGTYPE_CLICK && name == L"btnKsCertUpdate") {
    StartKsUpdateThread();
  } else if (msg.sType == DUI_MSGTYPE_CLICK && name == L"btnLxgjin") {
    RunRepairScript();
  }
}

void CMainWnd::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  auto tab = [this](int index) {
    ShowHomePage(false);
    if (auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(m_PaintManager.FindControl(L"maintab")))
      tabs->SelectItem(index);
  };
  CUser user;
  if (name == L"menubtn") {
    // At the click; pressed by its key (the pointer elsewhere), under the button.
    POINT pt = msg.ptMouse;
    const RECT button = msg.pSender->GetPos();
    if (pt.x < button.left || pt.x >= button.right || pt.y < button.top || pt.y >= button.bottom)
      pt = POINT{button.right, button.bottom};
    ClientToScreen(m_hWnd, &pt);
    auto* menu = new DuiLib::CMenuWnd;
    menu->Init(nullptr, L"MainMenu.xml", pt, &m_PaintManager, nullptr, 8);
  } else if (name == L"closebtn") {
  } else if (name == L"messagebtn") {
    // Without the service's address there is no page to open: "?clientId=…" alone is no address.
    const std::string report = GetMessageReportUrl();
    if (report.empty()) {
      LogEx(L"the service list has no MessageReport address: the message page is not opened");
      ShowMessageBox(L"消息服务未配置，无法打开消息页面！", false);
    } else {
      OpenInIE(user.StrToWStr(report) + L"?clientId=" + user.StrToWStr(m_clientId));
    }
  } else if (name == L"btnNewsPage") {
    tab(0);
    m_popMsgPage.RefreshList();
  } else if (name == L"btnDriverManager") {
    tab(2);
    if (m_bDriverFirstVisit) {
      m_driverPage.OnCheck();
      m_bDriverFirstVisit = false;
    }
  } else if (name == L"btnCertUpdate") {
    StartManualUpdateThread();
  } else if (name == L"btnCertPage") {
    tab(1);
  } else if (name == L"btnAutoDelay") {
    StartCertCheckThread();
  } else if (name == L"btnConflictCheck") {
    ShowMessageBox(L"没有检测到冲突.", false);
  } else if (name == L"updateVersion") {
    if (auto* label = m_PaintManager.FindControl(L"version")) {
      label->SetAttribute(L"textcolor", L"0xFF535353");
      label->SetAttribute(L"width", L"150");
      label->SetText(L"正在下载新版本，请稍候...");
    }
    msg.pSender->SetVisible(false);
    if (HWND update = FindWindowW(kUpdateWindowClass, nullptr)) ::PostMessageW(update, WM_UPDATE_DOWNLOAD_NOW, 0, 0);
  } else if (name == L"btnServicePage") {
    tab(4);
  } else if (name == L"btnAllCheck") {
    tab(5);
    m_settings.lastFullCheck = static_cast<int64_t>(ATL::CTime::GetCurrentTime().GetTime());
    m_daysWithoutCheck = 0;
    SetCheckState(1);
    m_allCheckPage.StartCheck(0);
  } else if (name == L"btnShowDetail" || name == L"btnNowCheck") {
    tab(5);
  } else if (name == L"add") {
    tab(6);
  } else if (name == L"btnFlowrechargek") {
  } else if (name == L"btnChangeCert") {
    m_changeCertReady = true;
    SetChangeCertReady(true);
    OpenInIE(CertChangePage());
    RefreshNoticeLabels();
  } else if (name == L"btnServiceStation") {
    OpenInIE(GetNetworkPageUrl());
  } else if (name == L"btnChangePwd") {
    OnChangePwd();
  } else if (name == L"btnReturn") {
    RefreshNoticeLabels();
    ShowHomePage(true);
  } else if (name == L"btnOnlineService") {
    auto* dlg = new COnlineServDlg(L"online_service.xml", this);
    if (dlg->Create(m_hWnd, L"在线客服", kChildDialogStyle, kChildDialogExStyle)) dlg->ShowModal();
    delete dlg;
  }
  if (name == L"officeaddress") OpenInIE(msg.pSender->GetText().GetData());
  // A toolbar tab clicked over the home page opens its page, as the home
  // page's buttons do; selecting it alone would leave the home page in front.
  // The click comes before the selection: a tab selected already changes
  // nothing, and its page is shown here.
  if (StartsWithNoCase(name.GetData(), L"toolbar_") && m_pLayoutTab && !m_pLayoutTab->IsVisible()) {
    ShowHomePage(false);
    auto* option = static_cast<DuiLib::COptionUI*>(msg.pSender->GetInterface(L"Option"));
    if (option && option->IsSelected()) OnSelectChanged(msg);
  }
  WindowImplBase::OnClick(msg);
}

void CMainWnd::OnSelectChanged(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  static const struct {
    const wchar_t* option;
    int tab;
  } kTabs[] = {{L"toolbar_news", 0},
               {L"toolbar_cert", 1},
               {L"toolbar_driver", 2},
               {L"toolbar_control", 3},
               {L"toolbar_service", 4}};
  auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(m_PaintManager.FindControl(L"maintab"));
  for (const auto& t : kTabs) {
    if (msg.pSender->GetName() != t.option) continue;
    if (tabs) tabs->SelectItem(t.tab);
    if (t.tab == 0) {
      // The news page only once a server check has begun and the user allows pages from the network.
      const std::wstring url = GetNewsUrl(m_clientId);
      if (m_settings.ServerChecked() && m_settings.newsLink)
        m_newsPage.SetUrl(url);
      else
        m_newsPage.ShowErrorPage();
    }
    if (t.tab == 2 && m_bDriverFirstVisit) {
      m_driverPage.OnCheck();
      m_bDriverFirstVisit = false;
    }
  }
}

void CMainWnd::OnMenuCommand(const DuiLib::CDuiString& item) {
  if (item == L"MainMenu_Setting" || item == L"Menu_Main_Settings") {
    auto* dlg = new CSettingDialog(L"SettingsDialog.xml", this);
    if (dlg->Create(m_hWnd, L"系统设置", kChildDialogStyle, kChildDialogExStyle)) dlg->ShowModal();
    delete dlg;
  } else if (item == L"MainMenu_About") {
    auto* about = new CAboutDialog(L"About.xml", this);
    if (about->Create(m_hWnd, L"关于", kChildDialogStyle, kChildDialogExStyle)) about->ShowModal();
    delete about;
  } else if (item == L"Menu_Main_Exit") {
    RequestExit();
    m_PaintManager.GetTrayObject().DeleteTrayIcon();
    // The pages' workers post rows that carry records: they end first, so the
    // loop takes (and frees) everything they posted before the close below.
    StopPageWorkers();
    Close(kExitCode);
  } else if (item == L"MainMenu_OnlineHelp") {
    OpenInIE(GetOnlineHelpUrl());
  }
}

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == WM_MENUCLICK) {
    auto* name = reinterpret_cast<DuiLib::CDuiString*>(wparam);
    if (name) OnMenuCommand(*name);
    delete name;
  } else if (lparam == WM_LBUTTONDBLCLK) {
    SetForegroundWindow(m_hWnd);
    ShowWindow(true, true);
  } else if (lparam == WM_RBUTTONUP) {
    ShowTrayMenu();
  }
  if (msg == WM_KOVA_SHOW) {
    LOG(INFO) << "another start of the program brings the main window to the front";
    ShowWindow(true, true);
    SetForegroundWindow(m_hWnd);
  }
  handled = FALSE;
  return 0;
}
