#include "entry_guard.h"
#include "UpdateMain.h"

#include <shellapi.h>
#include <tinyxml.h>
#include <windows.h>

#include <ctime>

#include "Commfunc.h"
#include "HttpClient.h"
#include "IKovaHttp.h"
#include "InstallJournal.h"
#include "PackageCheck.h"
#include "ProgramFolder.h"
#include "StartVisible.h"

#ifndef KOVA_SERVER_HOST
#define KOVA_SERVER_HOST "server.kova.local"
#endif

const wchar_t kUpdateMainTitle[] = L"柯斯翎更新程序";

namespace {
constexpr UINT kIconId = 128;
constexpr UINT kEndCode = 1;  // a WM_CLOSE with 0 only hides the window

// WebLink is bound only for its server setting; one object for the process.
struct WebLinkBinding {
  HMODULE lib = nullptr;
  IKovaHttp* http = nullptr;
  ~WebLinkBinding() {
    delete http;
    if (lib) FreeLibrary(lib);
  }
};
WebLinkBinding& web_link() {
  static WebLinkBinding binding;
  return binding;
}

std::wstring NowText() { return FormatLocalTime(std::time(nullptr)); }

// Takes over a posted text; null when none came.
std::unique_ptr<CString> TakeText(LPARAM l) { return std::unique_ptr<CString>(reinterpret_cast<CString*>(l)); }
}  // namespace

// ---- pages ----

UpdatePage::UpdatePage(UpdateMain* owner, const wchar_t* skin, const wchar_t* content_label)
    : owner_(owner), skin_(skin), content_name_(content_label) {}

void UpdatePage::InitWindow() { CenterWindow(); }

void UpdatePage::Fill(const std::wstring& version, std::wstring content) {
  version_ = m_PaintManager.FindControl(L"txtVersion");
  content_ = m_PaintManager.FindControl(content_name_.c_str());
  if (content_) content_->SetEnabled(false);
  for (size_t at; (at = content.find(L"\\n")) != std::wstring::npos;) content.replace(at, 2, L"\n");
  if (version_) version_->SetText(version.c_str());
  if (content_) content_->SetText(content.c_str());
}

void UpdatePage::PostOwner(UINT msg, const wchar_t* text) { owner_->Post(msg, text); }

void UpdatePage::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  OnButton(msg.pSender->GetName());
}

void UpdateNotify::OnButton(const DuiLib::CDuiString& name) {
  if (name == L"okbtn") {
    PostOwner(WM_UPD_STORE, L"0");
    PostOwner(WM_UPD_DOWNLOAD);
    Close(1);
  } else if (name == L"nobtn") {
    PostOwner(WM_UPD_STORE, L"2");
    PostOwner(WM_UPD_STATUS, L"    此版本不再提示更新！");
    PostOwner(WM_UPD_END);
    Close(5);
  } else if (name == L"closebtn") {
    Close(8);
    PostOwner(WM_UPD_END);
  }
}

void UpdateDownload::OnButton(const DuiLib::CDuiString& name) {
  if (name == L"okbtn") {
    PostOwner(WM_UPD_INSTALL);
    Close(1);
  } else if (name == L"nobtn") {
    PostOwner(WM_UPD_STORE, L"1");
    PostOwner(WM_UPD_END);
    Close(2);
  }
}

void UpdateSuccess::OnButton(const DuiLib::CDuiString& name) {
  if (name == L"closebtn") {
    PostOwner(WM_UPD_END);
    Close(8);
  }
}

// ---- main window ----

UpdateMain::UpdateMain() {
  semaphore_.Create();
  mutex_.Create();
  LoadTimeCfg(package_.ProgramFolder(), &window_);
}

UpdateMain::~UpdateMain() {
  for (HANDLE h : {check_thread_, download_thread_, install_thread_})
    if (h) CloseHandle(h);
}

void UpdateMain::Post(UINT msg, const wchar_t* text) {
  CString* payload = text ? new CString(text) : nullptr;
  if (!::PostMessageW(m_hWnd, msg, 0, reinterpret_cast<LPARAM>(payload))) delete payload;
}

LRESULT UpdateMain::OnCreate(UINT msg, WPARAM w, LPARAM l, BOOL& handled) {
  context_.reset(new ThreadContext{this});
  check_thread_ = CreateThread(nullptr, 0, CheckThreadProc, context_.get(), CREATE_SUSPENDED, nullptr);
  semaphore_.Release();
  return CBaseTabPage::OnCreate(msg, w, l, handled);
}

void UpdateMain::InitWindow() {
  CenterWindow();
  SetIcon(kIconId);
  m_PaintManager.GetTrayObject().CreateTrayIcon(m_hWnd, kIconId, kUpdateMainTitle, WM_UPD_TRAY);
  if (check_thread_) ResumeThread(check_thread_);
  check_button_ = m_PaintManager.FindControl(L"checkbtn");
  list_ = static_cast<DuiLib::CListUI*>(m_PaintManager.FindControl(L"ListControl"));
}

void UpdateMain::EndProgram() {
  m_PaintManager.GetTrayObject().DeleteTrayIcon();
  Close(kEndCode);
}

LRESULT UpdateMain::OnClose(UINT msg, WPARAM w, LPARAM l, BOOL& handled) {
  if (w == 0 && l == 0) {
    ShowWindow(false, false);
    handled = TRUE;
    return 0;
  }
  return CBaseTabPage::OnClose(msg, w, l, handled);
}

void UpdateMain::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    const DuiLib::CDuiString name = msg.pSender->GetName();
    if (name == L"checkbtn") {
      if (msg.pSender->GetText() == L"关闭") EndProgram();
      return;
    }
    if (name == L"closebtn") {
      ShowWindow(false, false);
      return;
    }
    if (name == L"btnDownNow") {
      msg.pSender->SetText(L"已取消等待");
      msg.pSender->SetEnabled(false);
      mutex_.Lock();
      delay_ = 0;
      mutex_.Unlock();
      return;
    }
  }
  CBaseTabPage::Notify(msg);
}

void UpdateMain::AddHeaderRow(const CString& text) {
  if (!list_) return;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetAttribute(L"align", L"left");
  row->SetFixedHeight(40);
  auto* header = new DuiLib::CLabelUI;
  header->SetText((L"  " + text).GetString());
  header->SetName(L"Header");
  header->SetAttribute(L"align", L"left");
  header->SetAttribute(L"font", L"0");
  header->SetFixedWidth(static_cast<int>(text.GetLength() + 2) * 14);
  auto* type = new DuiLib::CLabelUI;
  type->SetName(L"certType");
  type->SetAttribute(L"align", L"left");
  type->SetAttribute(L"endellipsis", L"true");
  type->SetAttribute(L"font", L"2");
  row->Add(header);
  row->Add(type);
  if (!list_->Add(row)) {
    delete row;
    return;
  }
}

void UpdateMain::AddStatusRow(const CString& text, bool with_button) {
  if (!list_) return;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetFixedHeight(30);
  auto* label = new DuiLib::CLabelUI;
  label->SetText(text.GetString());
  label->SetAttribute(L"align", L"left");
  label->SetAttribute(L"endellipsis", L"true");
  auto* spacer = new DuiLib::CControlUI;
  spacer->SetAttribute(L"width", L"0");
  spacer->SetVisible(false);
  row->Add(label);
  row->Add(spacer);
  DuiLib::CControlUI* button = nullptr;
  if (with_button) {
    auto* layout = new DuiLib::CHorizontalLayoutUI;
    row->Add(layout);
    button = AddButton(layout, L"btnDownNow", L"立即下载");
  }
  if (!list_->Add(row)) {
    delete row;
    return;
  }
  last_status_ = label;
  if (button) {
    m_PaintManager.InitControls(row, list_);
    down_now_ = button;
  }
}

void UpdateMain::ShowPage(UINT which) {
  UpdatePage* page = nullptr;
  const wchar_t* caption = L"";
  std::wstring version = answer_.verVersion, content = answer_.verContent;
  if (which == WM_UPD_NOTIFY) {
    notify_page_.reset(new UpdateNotify(this));
    page = notify_page_.get();
    caption = L"选择更新";
  } else if (which == WM_UPD_DOWNLOADPAGE) {
    download_page_.reset(new UpdateDownload(this));
    page = download_page_.get();
    caption = L"下载更新";
    version = L"版本号:" + answer_.verVersion;
  } else {
    success_page_.reset(new UpdateSuccess(this));
    page = success_page_.get();
    caption = L"更新成功";
    content = operations_.Record().Update_Content;
  }
  if (!page->Create(nullptr, caption,
                    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                    WS_EX_WINDOWEDGE))
    return;
  page->Fill(version, content);
  page->ShowModal();
}

void UpdateMain::StartWorker(UINT which) {
  const bool download = which == WM_UPD_DOWNLOAD;
  Post(WM_UPD_HEADER, download ? L"下载文件" : L"安装文件");
  HANDLE& slot = download ? download_thread_ : install_thread_;
  if (slot) CloseHandle(slot);
  slot = CreateThread(nullptr, 0, download ? DownloadThreadProc : InstallThreadProc, context_.get(), 0, nullptr);
}

LRESULT UpdateMain::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_UPD_HEADER:
    case WM_UPD_STATUS:
    case WM_UPD_WAITROW: {
      auto text = TakeText(l);
      if (!text) return 0;
      if (msg == WM_UPD_HEADER)
        AddHeaderRow(*text);
      else
        AddStatusRow(*text, msg == WM_UPD_WAITROW);
      return 0;
    }
    case WM_UPD_CLEAR:
      if (list_) list_->RemoveAll();
      last_status_ = nullptr;
      down_now_ = nullptr;
      return 0;
    case WM_UPD_NOTIFY:
    case WM_UPD_DOWNLOADPAGE:
    case WM_UPD_SUCCESS:
      ShowPage(msg);
      return 0;
    case WM_UPD_STORE: {
      auto text = TakeText(l);
      if (!text) return 0;
      VersionOperateRecord& r = operations_.Record();
      r.Operate_Time = NowText();
      r.Version_Type = text->GetString();
      r.Status = L"0";
      operations_.Save();
      return 0;
    }
    case WM_UPD_SETSTATUS: {
      auto text = TakeText(l);
      if (!text) return 0;
      VersionOperateRecord& r = operations_.Record();
      r.Status = text->GetString();
      r.Last_Time = NowText();
      const std::string no = user_.WStrToStr(r.Version_No);
      operations_.UpdateField(no, "Status", user_.WStrToStr(r.Status));
      operations_.UpdateField(no, "Last_Time", user_.WStrToStr(r.Last_Time));
      return 0;
    }
    case WM_UPD_DOWNLOAD:
    case WM_UPD_INSTALL:
      StartWorker(msg);
      return 0;
    case WM_UPD_BEGIN:
      if (check_button_) {
        check_button_->SetText(L"检测中");
        check_button_->SetEnabled(false);
      }
      return 0;
    case WM_UPD_END:
      if (!visible_start_) {
        EndProgram();
      } else if (check_button_) {
        check_button_->SetText(L"关闭");
        check_button_->SetEnabled(true);
      }
      return 0;
    case WM_UPD_SHOW:
      ShowWindow(true, true);
      SetForegroundWindow(m_hWnd);
      return 0;
    default:
      break;
  }
  return CBaseTabPage::HandleMessage(msg, w, l);
}

LRESULT UpdateMain::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, BOOL& handled) {
  if (msg == WM_MENUCLICK) {
    std::unique_ptr<DuiLib::CDuiString> name(reinterpret_cast<DuiLib::CDuiString*>(w));
    if (name && *name == L"Menu_Main_Exit") EndProgram();
    handled = TRUE;
    return 0;
  }
  if (msg == WM_UPD_TRAY && l == WM_LBUTTONDBLCLK) {
    SetForegroundWindow(m_hWnd);
    ShowWindow(true, true);
    handled = TRUE;
    return 0;
  }
  if (msg == WM_UPD_TRAY && l == WM_RBUTTONUP) {
    SetForegroundWindow(m_hWnd);
    POINT pt{0, 0};
    GetCursorPos(&pt);
    auto* menu = new DuiLib::CMenuWnd;
    menu->Init(nullptr, L"Update_Tray.xml", pt, &m_PaintManager, nullptr,
               DuiLib::eMenuAlignment_Left | DuiLib::eMenuAlignment_Bottom);
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
    handled = TRUE;
    return 0;
  }
  handled = FALSE;
  return 0;
}

// ---- check pass ----

DWORD WINAPI UpdateMain::CheckThreadProc(LPVOID context) {
  auto* ctx = static_cast<ThreadContext*>(context);
  if (!ctx || !ctx->main) return 0;
  UpdateMain* self = ctx->main;
  for (;;) {
    self->semaphore_.Wait();
    try {
      self->RunCheckPass();
    } catch (...) {
      kova::ReportCaught("the check pass");
      self->Post(WM_UPD_END);
      return 0;
    }
  }
}

void UpdateMain::LoadServerCfg() {
  const std::wstring ini = package_.ProgramFolder() + L"conf\\ServCfg.dll";
  if (GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::wstring names(4096, L'\0');
  DWORD n = GetPrivateProfileSectionNamesW(&names[0], 4096, ini.c_str());
  std::vector<std::wstring> sections;
  for (size_t i = 0; i < n && names[i];) {
    std::wstring s(&names[i]);
    sections.push_back(s);
    i += s.size() + 1;
  }
  std::wstring section = sections.empty() ? L"ServInfo1"
                                          : sections[static_cast<size_t>(RandomInRange(0, static_cast<int>(sections.size()) - 1))];
  wchar_t address[513] = {0}, port[513] = {0};
  const std::wstring fallback = user_.StrToWStr(KOVA_SERVER_HOST);
  GetPrivateProfileStringW(section.c_str(), L"ADDRESS", fallback.c_str(), address, 513, ini.c_str());
  GetPrivateProfileStringW(section.c_str(), L"PORT", L"8181", port, 513, ini.c_str());
  std::wstring a = address;
  if (!a.empty() && a.back() == L'/') a.pop_back();
  address_ = user_.WStrToStr(a);
  port_ = user_.WStrToStr(port);
}

int UpdateMain::LoadWebLink() {
  WebLinkBinding& b = web_link();
  if (b.http) return 0;
  if (!b.lib) b.lib = LoadLibraryW(L"WebLink.dll");
  if (!b.lib) return -1;
  auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(b.lib, "GetKovaHttp"));
  if (!factory) return -1;
  b.http = factory();
  return b.http ? 0 : -1;
}

void UpdateMain::GetLocalVersion() {
  tagVersionIni v;
  local_version_.clear();
  if (g_Commfunc.ReadVersionIni(v) != 0) return;
  local_version_ = user_.StrToWStr(VersionText(v));
}

void UpdateMain::LoadUpdateUrl() {
  update_path_.clear();
  if (!url_list_.LoadScrambled(user_.WStrToStr(package_.ProgramFolder() + L"conf\\data\\urlConfig.dax"))) return;
  for (TiXmlElement* e = url_list_.Root() ? url_list_.Root()->FirstChildElement() : nullptr; e;
       e = e->NextSiblingElement()) {
    const char* name = e->Attribute("name");
    if (!name || std::string(name) != "UpdateUrl") continue;
    const char* text = XmlDocFile::GetText(e->FirstChildElement());
    update_path_ = text ? text : "";
    return;
  }
}

void UpdateMain::RunCheckPass() {
  Post(WM_UPD_BEGIN);
  Post(WM_UPD_CLEAR);
  Post(WM_UPD_HEADER, L"检查更新");
  LoadServerCfg();
  if (LoadWebLink() != 0) {
    Post(WM_UPD_STATUS, L"    载入http模块失败！");
    return Post(WM_UPD_END);
  }
  if (address_.empty() || port_.empty()) {
    Post(WM_UPD_STATUS, L"    服务器配置文件错误，地址和端口不能为空！");
    return Post(WM_UPD_END);
  }
  web_link().http->SetServer(user_.StrToWStr(address_), user_.StrToWStr(port_));
  GetLocalVersion();
  if (local_version_.empty()) {
    Post(WM_UPD_STATUS, L"    获取本地版本号失败！");
    return Post(WM_UPD_END);
  }
  PostText(WM_UPD_STATUS, L"    本地版本号：" + local_version_);
  LoadUpdateUrl();
  const std::string url = user_.AnsiToUtf8(address_ + ":" + port_ + update_path_ + user_.WStrToStr(local_version_));
  std::string body;
  HttpClient http;
  if (http.Get(url, &body, 15, 60) != 0) {
    Post(WM_UPD_STATUS, L"    连接服务器失败！");
    return Post(WM_UPD_END);
  }
  Post(WM_UPD_STATUS, L"    连接服务器成功！");
  answer_.Parse(user_.Utf8ToAnsi(body));

  if (answer_.verVersion.empty()) {
    Post(WM_UPD_STATUS, L"    已经是最新版本！");
    if (operations_.Find(user_.WStrToStr(local_version_)) == 0 && operations_.Record().Status == L"1") {
      Post(WM_UPD_STATUS, L"    安装完成！");
      Post(WM_UPD_SETSTATUS, L"2");
      Post(WM_UPD_SUCCESS);
    }
    return Post(WM_UPD_END);
  }
  PostText(WM_UPD_STATUS, L"    最新版本号：" + answer_.verVersion);
  // The server names the package file and the version's folder: plain names only.
  if (!IsPlainName(answer_.verName) || !IsPlainName(answer_.verVersion)) {
    Post(WM_UPD_STATUS, L"    下载失败！");
    return Post(WM_UPD_END);
  }
  // An older version, even one its publisher signed, would undo the fixes made since.
  if (!IsNewerVersion(answer_.verVersion, local_version_)) {
    Post(WM_UPD_STATUS, L"    最新版本号不高于本地版本号，不予更新！");
    return Post(WM_UPD_END);
  }
  if (visible_start_) operations_.ClearAll();
  const std::string version = user_.WStrToStr(answer_.verVersion);
  if (operations_.Find(version) == 0) {
    const VersionOperateRecord& r = operations_.Record();
    if (r.Version_Type == L"0" || r.Version_Type == L"1") {
      if (r.Status == L"0") return Post(WM_UPD_DOWNLOAD);
      if (r.Status == L"1") return Post(WM_UPD_INSTALL);
      if (r.Status == L"2") {
        Post(WM_UPD_STATUS, L"    此版本已安装成功！");
        return Post(WM_UPD_END);
      }
      PostText(WM_UPD_STATUS, L"    读取本地操作记录状态错误！状态码：" + r.Status);
      return Post(WM_UPD_END);
    }
    if (r.Version_Type == L"2") Post(WM_UPD_STATUS, L"    此版本不再提示更新！");
    // Every pass that ends says so, so that a tray start does not linger.
    return Post(WM_UPD_END);
  }
  Post(WM_UPD_STATUS, L"    无版本记录！");
  operations_.Record().Version_No = answer_.verVersion;
  operations_.Record().Update_Content = answer_.verContent;
  switch (answer_.verOprType) {
    case 1:
    case 3:
      Post(WM_UPD_STORE, L"0");
      return Post(WM_UPD_DOWNLOAD);
    case 2:
      return Post(WM_UPD_NOTIFY);
    default:
      return Post(WM_UPD_END);
  }
}

// ---- download ----

DWORD WINAPI UpdateMain::DownloadThreadProc(LPVOID context) {
  auto* ctx = static_cast<ThreadContext*>(context);
  if (!ctx || !ctx->main) return static_cast<DWORD>(-1);
  try {
    return static_cast<DWORD>(ctx->main->RunDownload());
  } catch (...) {
    kova::ReportCaught("the download");
    ctx->main->Post(WM_UPD_END);
    return static_cast<DWORD>(-1);
  }
}

int UpdateMain::RunDownload() {
  if (!visible_start_ && answer_.verOprType == 1) {
    const std::time_t now = std::time(nullptr);
    const int delay = GetRandomDownloadDelay(window_, address_, port_);
    mutex_.Lock();
    delay_ = delay;
    mutex_.Unlock();
    PostText(WM_UPD_WAITROW, L"    新版本将在：" + FormatLocalTime(now + delay) + L" 开始下载");
    for (;;) {
      mutex_.Lock();
      const int left = delay_;
      mutex_.Unlock();
      if (left <= 0) break;
      Sleep(5000);
      mutex_.Lock();
      delay_ -= 5;
      mutex_.Unlock();
    }
  }
  Post(WM_UPD_STATUS, L"    开始下载新版本，请耐心等候...");
  const int rc = package_.Download(user_.WStrToStr(answer_.verUrl), answer_.verName, answer_.ownerCode, answer_.verSize,
                                   answer_.verSha256, answer_.verVersion, local_version_);
  if (rc == 0) {
    Post(WM_UPD_STATUS, L"    下载完成！");
    Post(WM_UPD_SETSTATUS, L"1");
    Post(answer_.verOprType == 1 ? WM_UPD_DOWNLOADPAGE : WM_UPD_INSTALL);
    return 0;
  }
  Post(WM_UPD_STATUS, L"    下载失败！");
  Post(WM_UPD_SETSTATUS, L"0");
  Post(WM_UPD_END);
  return -1;
}

// ---- installation ----

DWORD WINAPI UpdateMain::InstallThreadProc(LPVOID context) {
  auto* ctx = static_cast<ThreadContext*>(context);
  if (!ctx || !ctx->main) return static_cast<DWORD>(-1);
  try {
    return static_cast<DWORD>(ctx->main->RunInstall());
  } catch (...) {
    kova::ReportCaught("the install");
    ctx->main->Post(WM_UPD_END);
    return static_cast<DWORD>(-1);
  }
}

int UpdateMain::RunInstall() {
  const std::wstring update_folder = package_.ProgramFolder() + L"update\\";
  if (!IsPlainName(answer_.verName)) {
    Post(WM_UPD_STATUS, L"    安装失败！");
    Post(WM_UPD_END);
    return -1;
  }
  const std::wstring path = update_folder + answer_.verName;
  // What runs or unpacks is what the list names, checked again right before use.
  const bool intact = UpdatePackage::CheckFileSize(path, answer_.verSize) &&
                      UpdatePackage::CheckFileMD5(path, answer_.ownerCode) == 1 &&
                      package_.Vouched(answer_.verName, answer_.verSha256, answer_.verVersion, local_version_);
  // The program keeps no log: an operator who turned the check off reads it here.
  if (intact && !package_.SignaturesChecked()) Post(WM_UPD_STATUS, L"    安装包未经签名校验（Required=0）！");
  if (answer_.verContentType == 1) {
    if (intact && package_.RunProgram(path)) return 0;
  } else if (answer_.verContentType == 2) {
    if (intact && package_.Install(answer_.verName, update_folder)) return 0;
  } else {
    Post(WM_UPD_END);
    return 0;
  }
  Post(WM_UPD_STATUS, L"    安装失败！");
  Post(WM_UPD_END);
  return -1;
}

// ---- program ----

int KestrovaneUpdateMain(HINSTANCE instance) {
  if (host::InstanceCounter::of_program().Increment() > 1) {
    if (HWND running = FindWindowW(nullptr, kUpdateMainTitle)) PostMessageW(running, WM_UPD_SHOW, 0, 0);
    return 0;
  }
  // An installation a kill or a full disk cut off is finished, or undone, first.
  InstallJournal::Recover(ProgramFolder());
  DuiLib::CPaintManagerUI::SetInstance(instance);
  auto* wnd = new UpdateMain;
  // Set before the window exists: the check thread starts with it and reads the flag.
  wnd->SetStartVisible(IsStartVisible());
  if (!wnd->Create(nullptr, kUpdateMainTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_WINDOWEDGE)) return 0;
  wnd->ShowModal(wnd->IsStartVisibleFlag());
  // The window object stays: the workers may still hold it until the process ends.
  return 0;
}
