#include "dialogs.h"

#include <openssl/crypto.h>

#include "afxwin.h"
#include "host/extras.h"

#ifndef BS_AUTORADIOBUTTON
#define BS_AUTORADIOBUTTON 0x0009L
#endif

namespace vomex {
namespace {

const wchar_t kTitle[] = L"Vomex";

class PinDialog : public CDialog {
 public:
  PinDialog(const std::wstring& cert_name, const std::wstring& message, PinBuffer* pin)
      : CDialog(make_template(cert_name, message)), pin_(pin) {}

 protected:
  void OnOK() override {
    HWND edit = ::GetDlgItem(m_hWnd, IDC_PIN);
    wchar_t wide[64] = {};
    int n = ::GetWindowTextW(edit, wide, 64);
    // Nothing typed: the dialog stays, no try of the key is spent on it.
    if (n <= 0) return;
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, n, pin_->text, sizeof pin_->text - 1, nullptr, nullptr);
    OPENSSL_cleanse(wide, sizeof wide);
    ::SetWindowTextW(edit, L"");
    if (bytes <= 0) {
      OPENSSL_cleanse(pin_->text, sizeof pin_->text);
      return;
    }
    pin_->text[bytes] = 0;
    EndDialog(IDOK);
  }

 private:
  static host::mfc::DialogTemplate make_template(const std::wstring& cert_name, const std::wstring& message) {
    host::mfc::DialogTemplate t;
    t.caption = kTitle;
    t.items = {
        {IDC_PROMPT, L"Static", L"请输入用户PIN码："},
        {IDC_CERT_NAME, L"Static", cert_name},
        {IDC_PIN_MESSAGE, L"Static", message},
        {IDC_PIN, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
        {IDOK, L"Button", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, L"Button", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP},
    };
    return t;
  }
  PinBuffer* pin_;
};

class CertDialog : public CDialog {
 public:
  explicit CertDialog(const std::vector<std::wstring>& subjects)
      : CDialog(make_template(subjects)), count_(static_cast<int>(subjects.size())) {}
  int chosen() const { return chosen_; }

 protected:
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    const int id = LOWORD(w);
    if (id >= IDC_FIRST_CERT && id < IDC_FIRST_CERT + count_) {
      chosen_ = id - IDC_FIRST_CERT;
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }

 private:
  static host::mfc::DialogTemplate make_template(const std::vector<std::wstring>& subjects) {
    host::mfc::DialogTemplate t;
    t.caption = kTitle;
    t.items.push_back({IDC_PROMPT, L"Static", L"请选择签名证书："});
    for (size_t i = 0; i < subjects.size(); ++i)
      t.items.push_back({IDC_FIRST_CERT + static_cast<int>(i), L"Button", subjects[i], BS_AUTORADIOBUTTON | WS_TABSTOP});
    t.items.push_back({IDOK, L"Button", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP});
    t.items.push_back({IDCANCEL, L"Button", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP});
    return t;
  }
  int count_;
  int chosen_ = 0;  // the first one is chosen until the user picks another
};

}  // namespace

PinBuffer::~PinBuffer() { OPENSSL_cleanse(text, sizeof text); }

bool ask_pin(const std::wstring& cert_name, const std::wstring& message, PinBuffer* pin) {
  PinDialog dlg(cert_name, message, pin);
  return dlg.DoModal() == IDOK;
}

int choose_cert(const std::vector<std::wstring>& subjects) {
  CertDialog dlg(subjects);
  return dlg.DoModal() == IDOK ? dlg.chosen() : -1;
}

void show_error(const std::wstring& text) { ::MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR); }

}  // namespace vomex
