// Update.exe: the suite's second upgrade program. A hidden dialog of class
// "My_Kestrovene_Update_ClassName" owns a tray icon with balloons, runs the
// installer, component and configuration passes against the server named on
// its command line ("Client+host:port"), reports each installed file, and in
// "Relauncher" mode restarts the main program.
//
// Whoever can start Update chooses the server it asks; what that server
// brings is taken only with the publisher's signature of its name and
// version (conf\PackageCheck.ini, PackageCheck.h).
#pragma once

#include <afxdialogex.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "DownloadWindow.h"
#include "KovaMessages.h"
#include "VersionInfo.h"
#include "annotated_mutex.h"

struct IKovaHttp;

// The balloons of the Update icon.
class CTrayIcon {
 public:
  explicit CTrayIcon(UINT id) : id_(id) {}
  void SetWindow(HWND hwnd) { hwnd_ = hwnd; }
  // NIIF_INFO balloons at the icon of the same window and id.
  BOOL ShowBalloon(const wchar_t* text, const wchar_t* title, UINT timeout_ms, DWORD flags = 1);

 private:
  HWND hwnd_ = nullptr;
  UINT id_;
};

class CUpdateApp : public CWinApp {
 public:
  CUpdateApp();
  BOOL InitInstance() override;
};

class My_Kestrovene_Update_ClassName : public CDialogEx {
 public:
  static constexpr UINT IDD = 102;
  static constexpr UINT kIconId = 128;

  explicit My_Kestrovene_Update_ClassName(CWnd* parent = nullptr);
  ~My_Kestrovene_Update_ClassName() override;

  void ParseCommandLine(const std::vector<std::wstring>& args);
  BOOL OnInitDialog() override;
  // The shell's "TaskbarCreated" after a restart of the taskbar puts the icon back.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override;
  void DoUpdate();
  void EXIT();

  int CheckSetupPackage();
  int CheckAndUpdate();
  int CheckAndUpdateCfg();
  void RestartKestrovane();
  void StartKestrovane();
  bool OpenKeyProcess(const std::wstring& path);

  const std::wstring& Mode() const { return mode_; }
  const std::string& Host() const { return host_; }
  const std::string& Port() const { return port_; }

 protected:
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg LRESULT OnTrayNotify(WPARAM id, LPARAM event);
  afx_msg LRESULT OnShowTip(WPARAM, LPARAM text);
  afx_msg LRESULT StopWait(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowTrayIcon(DWORD action);
  bool loadWebLink();
  void FreeWebLink();
  void SetServer();
  void LoadTimeCfg();
  void LoadClientReportCfg();
  void GetLocalVersion();
  int GetVersionInfoFromServer(std::vector<VersionInfo>* list, int kind, int id);
  bool HasNewerSetupPackage(const std::vector<VersionInfo>& list);
  bool HasNewerComponent(const std::vector<VersionInfo>& list);
  bool HasNewerConfigFile(const std::vector<VersionInfo>& list);
  bool IsConfigEntryNewer(const std::wstring& section, const std::wstring& ini, const VersionInfo& entry);
  void WriteUpdateList(const std::wstring& section, const std::wstring& target, const VersionInfo& entry,
                       const std::wstring& ini);
  void CollectProgramFiles(const std::wstring& folder, std::vector<std::wstring>* files, int depth = 0);
  std::wstring FindProgramFile(const std::wstring& name);
  void DeleteOrRenameOld(const std::wstring& path);
  bool CheckMD5(const std::wstring& path, const std::wstring& md5);
  // The package checks of the program folder's settings (size, SHA-256, a
  // version newer than `installed`, the signature of `name` and the entry's
  // version), for the file the entry brought to `path`.
  bool Vouched(const std::wstring& path, const VersionInfo& entry, const std::wstring& name,
               const std::wstring& installed);
  bool Backup(const std::wstring& from, const std::wstring& to, const std::wstring& name);
  bool UpdateSelf(const std::wstring& from, const std::wstring& to, const std::wstring& name);
  // `to` replaced by `from` through the install journal, the old file kept as backup\<name>.
  bool ReplaceWhole(const std::wstring& from, const std::wstring& to, const std::wstring& name,
                    const std::wstring& aside);
  std::wstring InstallerPath(const VersionInfo& entry);
  void ReportOperation(const std::wstring& name, const std::wstring& type, const std::wstring& version);
  int PostClientReport(const std::string& json);
  static DWORD WINAPI DownloadThreadProc(LPVOID self);
  int OnDownloadNewVersion();
  void DoSetupNewVersion(const VersionInfo& entry, const std::wstring& path);
  void Balloon(const wchar_t* text, const wchar_t* title, UINT ms);
  void Tip(const wchar_t* text);
  void SetStatus(const std::wstring& text);
  HWND MainWindow() const;

  CTrayIcon tray_;
  std::wstring mode_;
  std::string report_url_;
  std::string client_id_;
  std::vector<std::wstring> program_files_;
  bool go_on_ = true;
  bool restart_ = false;
  std::wstring local_version_;
  std::string host_, port_;
  kova::Mutex status_mu_;
  std::wstring status_ GUARDED_BY(status_mu_);
  DownloadWindow window_;
  std::map<std::wstring, VersionInfo> downloaded_configs_;
  HICON icon_;
  std::atomic<int> delay_{0};
  HANDLE worker_ = nullptr;
  std::atomic<bool> stop_{false};
  VersionInfo installer_;
  std::atomic<bool> worker_running_{false};
  std::atomic<bool> exited_{false};
  std::wstring folder_;
  HMODULE web_lib_ = nullptr;
  IKovaHttp* http_ = nullptr;
};

void RegisterUpdateTemplates();
