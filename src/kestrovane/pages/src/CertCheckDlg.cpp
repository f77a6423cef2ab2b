#include "CertCheckDlg.h"

#include <algorithm>
#include <memory>

#include "CaughtText.h"
#include "CUser.h"
#include "CertCheckTask.h"
#include "CertDialogs.h"
#include "DialogStyle.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "MessageBox.h"
#include "TabCertPage.h"
#include "annotated_mutex.h"

namespace {
using kova::kDialogExStyle;
using kova::kDialogStyle;
constexpr wchar_t kRed[] = L"0xFFFF0000";
constexpr wchar_t kNoEncryptionCheckKey[] = L"vid_8829&pid_4001";
constexpr int kAttempts = 3;

constexpr wchar_t kProgressPkcs1[] = L"     正在检测PKCS1签名功能，如有PIN框，请输入证书密码...";
constexpr wchar_t kProgressPkcs7[] = L"     正在检测PKCS7签名功能，请稍后...";
constexpr wchar_t kProgressStatus[] = L"     正在到服务器查询证书状态，请稍后...";
constexpr wchar_t kProgressString[] = L"     正在检测字符串加解密功能，如有PIN框，请输入证书密码...";
constexpr wchar_t kProgressFile[] = L"     正在检测文件加解密功能，如有PIN框，请输入证书密码...";
constexpr wchar_t kResultPkcs1[] = L"     PKCS1签名检测结果                         ";
constexpr wchar_t kResultPkcs7[] = L"     PKCS7签名检测结果                         ";
constexpr wchar_t kResultStatus[] = L"     证书状态检测结果                          ";
constexpr wchar_t kResultString[] = L"     字符串加解密检测结果                      ";
constexpr wchar_t kResultFile[] = L"     文件加解密检测结果                        ";
constexpr wchar_t kPkcs1Cancelled[] = L"     PKCS1签名检测结果                           用户取消检测";
constexpr wchar_t kPkcs1PinError[] = L"     PKCS1签名检测结果                         密码校验异常";
constexpr wchar_t kPkcs1Locked[] = L"     PKCS1签名检测结果                         CA证书已锁死";
constexpr wchar_t kStringCancelled[] = L"     字符串加解密检测结果                        用户取消检测";
constexpr wchar_t kStringPinError[] = L"     字符串加解密检测结果                        密码校验异常";
constexpr wchar_t kStringLocked[] = L"     字符串加解密检测结果                         CA证书已锁死";
constexpr wchar_t kNotSupported[] = L"     加解密检测结果                          暂不支持";

void WipeText(std::wstring& s) {
  std::fill(s.begin(), s.end(), L'\0');
  s.clear();
}

void WipeText(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Up to three calls, stopping at the first success; the last text counts.
template <class Fn>
int Attempts(const std::atomic<bool>& stop, Fn fn) {
  int ok = 0;
  for (int attempt = 0; attempt < kAttempts && !ok && !stop; ++attempt) ok = fn(attempt);
  return ok;
}
}  // namespace

CCertCheckDlg::CCertCheckDlg(const std::wstring& skin) : m_skin(skin.c_str()) {}

CCertCheckDlg::~CCertCheckDlg() {
  StopWorker();
  for (CertPinEntry& e : m_pins) WipeText(e.pin);
  m_pins.clear();
}

void CCertCheckDlg::InitWindow() {
  CenterWindow();
  m_pList = static_cast<DuiLib::CListUI*>(m_PaintManager.FindControl(L"ListControl"));
  if (!m_hWorker) m_hWorker = CreateThread(nullptr, 0, &CCertCheckDlg::CheckThread, this, 0, nullptr);
  if (!m_hWorker) m_bWorkerEnded = true;
}

void CCertCheckDlg::StopWorker() {
  m_bStop = true;
  if (!m_hWorker) return;
  for (;;) {
    // A question waiting for the user is answered as cancelled.
    HWND question = m_hQuestion.load();
    if (question && IsWindow(question)) ::PostMessageW(question, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(m_hWorker, 50) == WAIT_OBJECT_0) break;
  }
  CloseHandle(m_hWorker);
  m_hWorker = nullptr;
}

void CCertCheckDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    StopWorker();
    HandBack();
    m_bClosed = true;
    Close(2);
    if (m_pCertPage) m_pCertPage->RefreshRows();
  } else if (name == L"okbtn") {
    m_bStop = true;
    m_bClosed = true;
    Close(1);
  }
}

void CCertCheckDlg::ForceClose() {
  m_bStop = true;
  m_bClosed = true;
  Close(2);
}

void CCertCheckDlg::HandBack() {
  if (!m_pCertPage) return;
  kova::MutexLock lock(m_mutex);
  m_pCertPage->LockList();
  for (tagCertInfo& record : m_pCertPage->m_certList) {
    for (const tagCertInfo& checked : m_checked) {
      if (checked.strSerialNum.CompareNoCase(record.strSerialNum.GetString()) == 0) {
        record.nCheckState = checked.nCheckState;
        break;
      }
    }
  }
  m_pCertPage->UnlockList();
}

std::vector<tagCertInfo> CCertCheckDlg::CheckedList() {
  kova::MutexLock lock(m_mutex);
  return m_checked;
}

// --- rows ---

void CCertCheckDlg::AddCertRow(const CString& name, WPARAM encryption) {
  if (m_bClosed || !m_pList) return;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetAttribute(L"align", L"left");
  auto* header = new DuiLib::CLabelUI;
  row->Add(header);
  header->SetName(L"Header");
  const CString shown = CString(L"  ") + name;
  header->SetText(shown.GetString());
  header->SetAttribute(L"align", L"left");
  header->SetAttribute(L"font", L"0");
  header->SetFixedWidth(shown.GetLength() * 8 + 8);
  auto* type = new DuiLib::CLabelUI;
  row->Add(type);
  type->SetName(L"certType");
  type->SetText(encryption ? L" (加密证书)" : L" (签名证书)");
  type->SetAttribute(L"align", L"left");
  type->SetAttribute(L"endellipsis", L"true");
  type->SetAttribute(L"font", L"2");
  AddListRow(m_pList, m_pList->GetCount(), 40, row);
}

void CCertCheckDlg::AddInfoRow(const CString& text) {
  if (m_bClosed || !m_pList) return;
  auto* row = new DuiLib::CListContainerElementUI;
  auto* label = new DuiLib::CLabelUI;
  row->Add(label);
  label->SetText(text.GetString());
  label->SetAttribute(L"align", L"left");
  label->SetAttribute(L"endellipsis", L"true");
  auto* gap = new DuiLib::CControlUI;
  row->Add(gap);
  gap->SetAttribute(L"width", L"0");
  gap->SetVisible(false);
  m_pProgress = AddListRow(m_pList, m_pList->GetCount(), 30, row) >= 0 ? label : nullptr;
}

void CCertCheckDlg::SetResultRow(const CString& text, WPARAM passed) {
  if (m_bClosed || !m_pProgress) return;
  m_pProgress->SetAttribute(L"text", text.GetString());
  if (!passed) m_pProgress->SetAttribute(L"textcolor", kRed);
}

// --- PIN cache ---

std::wstring CCertCheckDlg::GetCertPin(const CString& name) {
  {
    kova::MutexLock lock(m_mutex);
    for (const CertPinEntry& e : m_pins)
      if (e.name == name) return e.pin;
  }
  if (m_bStop) return std::wstring();
  auto* dlg = new CCertPinDlg(L"cert_pin.xml");
  std::wstring pin;
  if (dlg->Create(m_hWnd, L"请输入CA密码", kDialogStyle, kDialogExStyle)) {
    m_hQuestion = dlg->GetHWND();
    const UINT result = m_bStop ? 0 : dlg->ShowModal();
    m_hQuestion = nullptr;
    if (result == 1 && !m_bStop) {
      pin = dlg->Pin();
      kova::MutexLock lock(m_mutex);
      m_pins.push_back(CertPinEntry{name, pin});
    }
  }
  delete dlg;
  return pin;
}

void CCertCheckDlg::ForgetCertPin(const CString& name) {
  kova::MutexLock lock(m_mutex);
  for (auto it = m_pins.begin(); it != m_pins.end(); ++it) {
    if (it->name == name) {
      WipeText(it->pin);
      m_pins.erase(it);
      return;
    }
  }
}

// --- worker ---

bool CCertCheckDlg::Post(UINT msg, WPARAM wparam, const std::wstring& text) {
  if (m_bStop) return false;
  // The receiver takes the text over with the message; one never posted stays ours.
  auto copy = std::make_unique<CString>(text.c_str());
  if (::PostMessageW(m_hOwner, msg, wparam, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
  return true;
}

DWORD WINAPI CCertCheckDlg::CheckThread(LPVOID param) {
  auto* dlg = static_cast<CCertCheckDlg*>(param);
  try {
    dlg->RunChecks();
  } catch (...) {
    LOG(ERROR) << "certificate check worker ended: " << kova::CaughtText();
  }
  dlg->m_bWorkerEnded = true;
  return 0;
}

void CCertCheckDlg::RunChecks() {
  if (!m_pCertPage || !m_hOwner) return;
  std::vector<tagCertInfo> copy = m_pCertPage->CopyCertList();
  if (copy.empty()) return;
  {
    kova::MutexLock lock(m_mutex);
    m_checked = copy;
  }
  for (size_t i = 0; i < copy.size(); ++i) {
    if (m_bStop) return;
    const tagCertInfo& cert = copy[i];
    int state = 0;
    switch (cert.nCertType) {
      case 0: state = CheckRsaSigning(cert); break;
      case 1: state = CheckRsaEncryption(cert); break;
      case 3: state = CheckSm2(cert, true); break;
      case 4: state = CheckSm2(cert, false); break;
      default: continue;  // root certificates: nothing to test
    }
    if (state == 0) return;  // stopped
    kova::MutexLock lock(m_mutex);
    m_checked[i].nCheckState = state;
  }
}

// Each returns the state (1 normal, 2 abnormal), 0 when the stop request came.
int CCertCheckDlg::CheckRsaSigning(const tagCertInfo& cert) {
  CertCheckTask task(cert.strCN.GetString(), 0);
  if (!Post(WM_KOVA_CERTCHECK_CERT, 0, cert.strCN.GetString())) return 0;
  std::wstring text;
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressPkcs1)) return 0;
  const int pkcs1 = Attempts(m_bStop, [&](int attempt) { return task.CheckPkcs1(text, attempt); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, pkcs1, kResultPkcs1 + text)) return 0;
  text.clear();
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressPkcs7)) return 0;
  const int pkcs7 = Attempts(m_bStop, [&](int attempt) { return task.CheckPkcs7(text, attempt); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, pkcs7, kResultPkcs7 + text)) return 0;
  bool passed = pkcs1 && pkcs7;
  if (task.IsCheckCrl()) {
    text.clear();
    if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressStatus)) return 0;
    const int status = task.CheckCertStatus(text);
    if (!Post(WM_KOVA_CERTCHECK_RESULT, status, kResultStatus + text)) return 0;
    passed = passed && status;
  }
  return passed ? 1 : 2;
}

int CCertCheckDlg::CheckRsaEncryption(const tagCertInfo& cert) {
  CertCheckTask task(cert.strCN.GetString(), 1);
  if (!Post(WM_KOVA_CERTCHECK_CERT, 1, cert.strCN.GetString())) return 0;
  std::wstring text;
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressString)) return 0;
  const int string_ok = Attempts(m_bStop, [&](int) { return task.CheckStringCrypt(text); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, string_ok, kResultString + text)) return 0;
  text.clear();
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressFile)) return 0;
  const int file_ok = Attempts(m_bStop, [&](int) { return task.CheckFileCrypt(text); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, file_ok, kResultFile + text)) return 0;
  return string_ok && file_ok ? 1 : 2;
}

int CCertCheckDlg::CheckSm2(const tagCertInfo& cert, bool signing) {
  NetonexCheckTask task(cert.strSerialNum.GetString());
  if (!Post(WM_KOVA_CERTCHECK_CERT, signing ? 0 : 1, cert.strCN.GetString())) return 0;
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, signing ? kProgressPkcs1 : kProgressString)) return 0;
  if (!signing && cert.strPidVid == kNoEncryptionCheckKey) {
    if (!Post(WM_KOVA_CERTCHECK_RESULT, 1, kNotSupported)) return 0;
    return 1;
  }
  const wchar_t* cancelled = signing ? kPkcs1Cancelled : kStringCancelled;
  const wchar_t* pin_error = signing ? kPkcs1PinError : kStringPinError;
  const wchar_t* locked = signing ? kPkcs1Locked : kStringLocked;
  for (;;) {
    std::wstring pin = GetCertPin(cert.strCN);
    if (m_bStop) {
      WipeText(pin);
      return 0;
    }
    if (pin.empty()) return Post(WM_KOVA_CERTCHECK_RESULT, 0, cancelled) ? 2 : 0;
    int tries = 0;
    const int checked = task.VerifyPin(CString(pin.c_str()), &tries, signing);
    if (!checked) {
      WipeText(pin);
      return Post(WM_KOVA_CERTCHECK_RESULT, 0, pin_error) ? 2 : 0;
    }
    if (tries == -1) {
      WipeText(pin);
      return Post(WM_KOVA_CERTCHECK_RESULT, 0, locked) ? 2 : 0;
    }
    if (tries > 0) {
      WipeText(pin);
      if (m_bStop) return 0;
      CString text;
      text.Format(L"CA证书密码错误, 您还有 %d 次机会.", tries);
      CMessageBox box;
      box.SetMsgText(text.GetString());
      box.SetShowCancel(false);
      if (box.Create(m_hOwner, L"", kDialogStyle, kDialogExStyle)) {
        m_hQuestion = box.GetHWND();
        if (!m_bStop) box.ShowModal();
        m_hQuestion = nullptr;
      }
      ForgetCertPin(cert.strCN);
      continue;
    }
    CUser user;
    std::string ansi = user.WStrToStr(pin);
    task.SetPin(ansi);
    WipeText(ansi);
    WipeText(pin);
    break;
  }
  std::wstring text;
  if (signing) {
    const int pkcs1 = Attempts(m_bStop, [&](int) { return task.CheckPkcs1(text); });
    if (!Post(WM_KOVA_CERTCHECK_RESULT, pkcs1, kResultPkcs1 + text)) return 0;
    text.clear();
    if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressPkcs7)) return 0;
    const int pkcs7 = Attempts(m_bStop, [&](int) { return task.CheckPkcs7(text); });
    if (!Post(WM_KOVA_CERTCHECK_RESULT, pkcs7, kResultPkcs7 + text)) return 0;
    bool passed = pkcs1 && pkcs7;
    if (task.IsCheckCrl()) {
      text.clear();
      if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressStatus)) return 0;
      const int status = task.CheckCertStatus(text);
      if (!Post(WM_KOVA_CERTCHECK_RESULT, status, kResultStatus + text)) return 0;
      passed = passed && status;
    }
    return passed ? 1 : 2;
  }
  const int string_ok = Attempts(m_bStop, [&](int) { return task.CheckStringCrypt(text); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, string_ok, kResultString + text)) return 0;
  text.clear();
  if (!Post(WM_KOVA_CERTCHECK_INFO, 0, kProgressFile)) return 0;
  const int file_ok = Attempts(m_bStop, [&](int) { return task.CheckFileCrypt(text); });
  if (!Post(WM_KOVA_CERTCHECK_RESULT, file_ok, kResultFile + text)) return 0;
  return string_ok && file_ok ? 1 : 2;
}
