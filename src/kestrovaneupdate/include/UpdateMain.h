// KestrovaneUpdate's main window: status list, check button, tray icon and
// menu, the three question pages, and the three workers (check, download,
// install) that drive it only by posted messages. A message with a text
// carries a heap CString in lParam, which the window frees.
#pragma once

#include <atlstr.h>

#include <atomic>
#include <memory>
#include <string>

#include "BaseTabPage.h"
#include "CUser.h"
#include "DownloadWindow.h"
#include "KovaMessages.h"
#include "Mutex.h"
#include "PackageVersionInfo.h"
#include "Semaphore.h"
#include "UpdatePackage.h"
#include "VersionOperateFile.h"
#include "XmlDocFile.h"

extern const wchar_t kUpdateMainTitle[];  // "柯斯翎更新程序"

class UpdateMain;

// The three dialog pages; they post to their owner's window.
class UpdatePage : public CBaseTabPage {
 public:
  UpdatePage(UpdateMain* owner, const wchar_t* skin, const wchar_t* content_label);
  LPCWSTR GetWindowClassName() const override { return L"UpdateMain"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  // Fills the labels after creation.
  void Fill(const std::wstring& version, std::wstring content);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin\\kova\\"; }
  DuiLib::CDuiString GetSkinFile() override { return skin_.c_str(); }
  virtual void OnButton(const DuiLib::CDuiString& name) = 0;
  void PostOwner(UINT msg, const wchar_t* text = nullptr);

  UpdateMain* owner_;
  std::wstring skin_;
  std::wstring content_name_;
  DuiLib::CControlUI* version_ = nullptr;
  DuiLib::CControlUI* content_ = nullptr;
};

class UpdateNotify : public UpdatePage {
 public:
  explicit UpdateNotify(UpdateMain* owner) : UpdatePage(owner, L"UpdateNotify.xml", L"txtupdate_content") {}

 protected:
  void OnButton(const DuiLib::CDuiString& name) override;
};
class UpdateDownload : public UpdatePage {
 public:
  explicit UpdateDownload(UpdateMain* owner) : UpdatePage(owner, L"UpdateDownload.xml", L"txtupdate_content") {}

 protected:
  void OnButton(const DuiLib::CDuiString& name) override;
};
class UpdateSuccess : public UpdatePage {
 public:
  explicit UpdateSuccess(UpdateMain* owner) : UpdatePage(owner, L"UpdateSuccess.xml", L"tetVersion_Content") {}

 protected:
  void OnButton(const DuiLib::CDuiString& name) override;
};

class UpdateMain : public CBaseTabPage {
 public:
  UpdateMain();
  ~UpdateMain() override;

  LPCWSTR GetWindowClassName() const override { return L"UpdateMain"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnCreate(UINT msg, WPARAM w, LPARAM l, BOOL& handled) override;
  LRESULT OnClose(UINT msg, WPARAM w, LPARAM l, BOOL& handled) override;
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, BOOL& handled) override;

  void SetStartVisible(bool visible) { visible_start_ = visible; }
  bool IsStartVisibleFlag() const { return visible_start_; }

  // Posts to this window; a text goes as a new CString.
  void Post(UINT msg, const wchar_t* text = nullptr);
  void PostText(UINT msg, const std::wstring& text) { Post(msg, text.c_str()); }

  static DWORD WINAPI CheckThreadProc(LPVOID context);
  static DWORD WINAPI DownloadThreadProc(LPVOID context);
  static DWORD WINAPI InstallThreadProc(LPVOID context);

  // Parts of the check pass, public for the worker procedures.
  void RunCheckPass();
  int RunDownload();
  int RunInstall();
  void LoadServerCfg();
  int LoadWebLink();
  void GetLocalVersion();
  void LoadUpdateUrl();

  const PackageVersionInfo& Answer() const { return answer_; }
  VersionOperateFile& Operations() { return operations_; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin\\kova\\"; }
  DuiLib::CDuiString GetSkinFile() override { return L"UpdateMain.xml"; }

 private:
  struct ThreadContext {
    UpdateMain* main;
  };
  void AddHeaderRow(const CString& text);
  void AddStatusRow(const CString& text, bool with_button);
  void ShowPage(UINT which);
  void StartWorker(UINT which);
  void EndProgram();

  DuiLib::CControlUI* check_button_ = nullptr;
  DuiLib::CListUI* list_ = nullptr;
  DuiLib::CControlUI* last_status_ = nullptr;
  CUser user_;
  std::unique_ptr<UpdateNotify> notify_page_;
  std::unique_ptr<UpdateDownload> download_page_;
  std::unique_ptr<UpdateSuccess> success_page_;
  XmlDocFile url_list_;
  UpdatePackage package_;
  std::wstring local_version_;
  PackageVersionInfo answer_;
  VersionOperateFile operations_;
  std::unique_ptr<ThreadContext> context_;
  Semaphore semaphore_;
  CWin32Mutex mutex_;
  int delay_ = 0;  // seconds; under mutex_
  DuiLib::CControlUI* down_now_ = nullptr;
  std::string address_, port_, update_path_;
  HANDLE check_thread_ = nullptr, download_thread_ = nullptr, install_thread_ = nullptr;
  DownloadWindow window_;
  bool visible_start_ = true;
};

int KestrovaneUpdateMain(HINSTANCE instance);
