// The control's PIN dialog, modal on the calling thread.
#include <openssl/crypto.h>

#include "afxwin.h"
#include "host/extras.h"
#include "key.h"
#include "pkiatv/PkiAtv.h"

namespace pkiatv {
namespace {

class PinDialog : public CDialog {
 public:
  explicit PinDialog(std::string* pin) : CDialog(make_template()), pin_(pin) {}

 protected:
  void OnOK() override {
    HWND edit = ::GetDlgItem(m_hWnd, PKIATV_IDC_PIN);
    wchar_t wide[64] = {};
    int n = ::GetWindowTextW(edit, wide, 64);
    // Nothing typed: no try of the key is spent on it.
    if (n <= 0) return;
    char bytes[64] = {};
    int len = ::WideCharToMultiByte(CP_ACP, 0, wide, n, bytes, sizeof bytes - 1, nullptr, nullptr);
    OPENSSL_cleanse(wide, sizeof wide);
    ::SetWindowTextW(edit, L"");
    if (len > 0) pin_->assign(bytes, static_cast<size_t>(len));
    OPENSSL_cleanse(bytes, sizeof bytes);
    if (len > 0) EndDialog(IDOK);
  }

 private:
  static host::mfc::DialogTemplate make_template() {
    host::mfc::DialogTemplate t;
    t.caption = L"证书登录";
    t.items = {
        {PKIATV_IDC_PROMPT, L"Static", L"请输入用户PIN码："},
        {PKIATV_IDC_PIN, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
        {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, L"Button", L"取消", BS_PUSHBUTTON | WS_TABSTOP},
    };
    return t;
  }
  std::string* pin_;
};

}  // namespace

bool ask_pin(std::string* pin) {
  PinDialog dlg(pin);
  return dlg.DoModal() == IDOK;
}

}  // namespace pkiatv
