// The About box of Warden's (never shown) window.
#include <afxwin.h>

#include "Warden.h"

namespace {
host::mfc::DialogTemplate AboutTemplate() {
  host::mfc::DialogTemplate t;
  t.caption = L"关于 Warden";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  t.items = {{IDC_STATIC, L"Static", L"", 0},
             {IDC_STATIC, L"Static", L"Warden，1.0 版", 0},
             {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON}};
  return t;
}

class AboutBox : public CDialog {
 public:
  explicit AboutBox(CWnd* owner) : CDialog(AboutTemplate(), owner) {}
  BOOL OnInitDialog() override { return TRUE; }

 protected:
  void OnOK() override { EndDialog(IDOK); }
  void OnCancel() override { EndDialog(IDCANCEL); }
};
}  // namespace

namespace Warden {
void ShowAboutBox(HWND owner) {
  AboutBox box(CWnd::FromHandle(owner));
  box.DoModal();
}
}  // namespace Warden
