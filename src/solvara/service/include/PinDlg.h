// The PIN entry before an operation uses a key's private key: verifies the
// user PIN of the current key binding's application at once.
#pragma once

#include <afxwin.h>

#include <deque>
#include <map>
#include <string>

#include "annotated_mutex.h"

#define IDD_PIN_DIALOG 131
#define IDC_PIN_EDIT 1007
// Who asks for the key, under the prompt.
#define IDC_PIN_REQUESTER 1008
// The time left, in the entry's last seconds.
#define IDC_PIN_TIME_LEFT 1009

// Which pages may be asked for a PIN now. A page gets one entry at a time;
// a page whose entries the person cancelled three times within a minute is
// not asked again for a minute: its key requests are refused at once. Ticks
// are GetTickCount's.
class PinAskGate {
 public:
  enum class Verdict { ask, open_already, cooling };
  static constexpr DWORD kCancelWindowMs = 60000;
  static constexpr DWORD kCoolingMs = 60000;
  static constexpr size_t kCancelsToCool = 3;

  // May a page of `origin` be asked now; `ask`: its entry counts as open
  // until Ended.
  Verdict Begin(const std::string& origin, DWORD now);
  // The page's entry ended; `cancelled`: by the person.
  void Ended(const std::string& origin, bool cancelled, DWORD now);
  // True while the page's key requests are refused.
  bool Cooling(const std::string& origin, DWORD now);
  // The gate of the service's entries.
  static PinAskGate& Service();

 private:
  struct Page {
    bool open = false;
    std::deque<DWORD> cancels;
    bool cooling = false;
    DWORD cooling_since = 0;
  };
  bool CoolingLocked(Page& p, DWORD now);
  kova::Mutex mu_;
  std::map<std::string, Page> pages_ GUARDED_BY(mu_);
};

class CPinDlg : public CDialog {
 public:
  // DoModal's result when the key's user PIN is locked: no tries were left
  // when the entry was asked for (the person is told so in a box), or a
  // wrong PIN used up the last one. The dialog never asks on a locked key.
  static constexpr INT_PTR kLocked = IDABORT;
  // The entry ended without a PIN verified after the key could not save its
  // retry counter (a full disk): no PIN was compared.
  static constexpr INT_PTR kUnsaved = 0x101;
  // Not shown: an entry of the same page is open already.
  static constexpr INT_PTR kOpenAlready = 0x102;
  // Not shown: the person cancelled the page's entries three times within a
  // minute, and its key requests are refused for a minute.
  static constexpr INT_PTR kCooling = 0x103;
  // The box when the key cannot save its retry counter.
  static const wchar_t kUnsavedText[];
  // How long the entry waits for a person after the last key they typed or
  // the last wrong PIN; then it ends as cancelled. The service's worker
  // waits while the dialog is up, and the main program's watchdog takes a
  // service that does not answer within 60 s for hung: the entry ends well
  // before, unless someone is typing.
  static constexpr UINT kAnswerMs = 45000;
  // The time left is shown from here on.
  static constexpr UINT kShowTimeLeftMs = 15000;

  // `origin`: the Origin of the page whose request needs the key; empty for
  // a request without one (a program on this machine).
  explicit CPinDlg(CWnd* parent = nullptr, std::string origin = std::string());
  // The dialog resource, registered once per process.
  static void RegisterTemplate();
  INT_PTR DoModal() override;
  // The line that names who asks. A long origin loses its middle, so that
  // its scheme and the end of its host (the registrable domain, the port)
  // always show within the line's two rows.
  static std::wstring RequesterLine(const std::string& origin);
  static constexpr size_t kShownOriginChars = 44;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  // The time limit starts again from now.
  void RestartLimit();
  void ShowTimeLeft();
  bool KeyLocked(ULONG verify_result) const;

  std::string m_origin;
  DWORD m_deadline = 0;
  // The last OK found the key unable to save its counter.
  bool m_bCounterUnsaved = false;
  // The entry ended for want of an answer, not by the person.
  bool m_bTimedOut = false;
};
