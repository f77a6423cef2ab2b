// What the main window's pages, their dialogs and the pop-up messages need of
// the window that holds them, and nothing more: the main window implements
// it, and the pages see only this, so they build and test without the main
// window's own header.
#pragma once

#include <atlstr.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JsonReply.h"
#include "UrlService.h"
#include "VersionRecord.h"
#include "tagCertInfo.h"

// The checks whose last time the user's settings keep.
enum class PageCheck { kCert, kDriver, kFull, kControl, kIe };

class IPageHost {
 public:
  // The window the pages post to and own their dialogs by; written once at
  // its creation, so a worker may read it at any time.
  virtual HWND GetHWND() const = 0;
  // True once the exit was asked for: a worker loop ends.
  virtual bool IsExiting() const = 0;

  // The time (seconds since 1970) of the last check of a kind, 0 when none.
  virtual int64_t LastCheck(PageCheck which) const = 0;
  // Records it; `save` writes the settings file at once.
  virtual void SetLastCheck(PageCheck which, int64_t when, bool save) = 0;
  // Shows the last full check's time on the home page.
  virtual void ShowLastCheckTime() = 0;

  // The configured texts of the interface.
  virtual const UiStrings& Texts() const = 0;
  // A modal message owned by the window; its result (IDOK, IDCANCEL).
  virtual UINT ShowMessageBox(const std::wstring& text, bool cancel) = 0;

  // Set after a PIN change until a known key is removed: the certificate
  // check waits for the key to be plugged in again.
  virtual bool ReinsertFlag() const = 0;
  virtual void SetReinsertFlag(bool set) = 0;
  virtual void StartCertCheckThread() = 0;
  // The certificates the certificate page lists now (a copy).
  virtual std::vector<tagCertInfo> CertList() = 0;
  // The section of the driver configuration file that describes a key model.
  virtual CString DriverCfgSection(const CString& device_id) const = 0;

  // The server: its state (0 while none answered) and whether the internet
  // answers at all (1, or 0).
  virtual int ServerState() const = 0;
  virtual int IsInternetReachable() = 0;
  // Service addresses, empty when the service is not configured.
  virtual std::string GetNoCheckCertUrl() = 0;
  virtual std::string GetQueryGetPopMsgUrl() = 0;
  virtual std::string GetQueryPopMsgUrl() = 0;
  // The machine's texts and the suite's version, as the reports send them.
  virtual std::string OsText() const = 0;
  virtual std::string IeText() const = 0;
  virtual tagVersionIni VersionRecord() const = 0;

  // The stored pop-up messages (a copy) and the store of one of them:
  // 0, or -1 when conf\popMsgList.xml could not be written.
  virtual std::vector<PopMsgInfo> PopMsgs() const = 0;
  virtual int UpdatePopMsg(PopMsgInfo msg) = 0;
  // The main program's log.
  virtual void LogEx(const std::wstring& text) = 0;
  virtual void LogInt(int value) = 0;

 protected:
  virtual ~IPageHost() = default;
};
