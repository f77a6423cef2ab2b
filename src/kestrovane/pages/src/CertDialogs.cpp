#include "CertDialogs.h"

#include <atltime.h>

#include <algorithm>

#include "CaughtText.h"
#include "ICSealKeeper.h"
#include "KovaLogging.h"
#include "PageHost.h"
#include "DialogStyle.h"
#include "MessageBox.h"

namespace {
struct Brand {
  const wchar_t* id;
  const wchar_t* name;
};
constexpr Brand kBrands[] = {
    {L"vid_04b4&pid_1220", L"意源RSA&SM2"}, {L"vid_096e&pid_0702", L"飞天3003"},
    {L"vid_096e&pid_0305", L"飞天2000"},    {L"vid_5448&pid_0003", L"海泰"},
    {L"vid_5448&pid_0004", L"海泰大容量"},  {L"vid_5448&pid_0405", L"海泰卫生厅"},
    {L"vid_8829&pid_0010", L"大明P10"},     {L"vid_1ea8&pid_c001", L"文鼎创"},
    {L"vid_1677&pid_0107", L"华大"},        {L"vid_163c&pid_0620", L"握奇卫生厅"},
    {L"vid_0000&pid_0000", L"飞天卫生厅"},  {L"vid_04b4&pid_2011", L"意源"},
    {L"vid_04b4&pid_0822", L"意源卫生厅"},  {L"vid_465a&pid_0600", L"中孚RSA"},
    {L"vid_2734&pid_2306", L"信安"},        {L"vid_8829&pid_4001", L"大明国密"},
    {L"vid_d1a1&pid_2291", L"中钞新"},      {L"vid_8829&pid_0013", L"大明"},
    {L"vid_055c&pid_e618", L"龙脉"},
};

void SetLabel(DuiLib::CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
  if (DuiLib::CControlUI* c = pm.FindControl(name)) c->SetText(text.c_str());
}

// Overwrites a PIN text before its memory is given back.
void WipeText(std::wstring& s) {
  std::fill(s.begin(), s.end(), L'\0');
  s.clear();
}

bool HasWideChar(const std::wstring& s) {
  return std::any_of(s.begin(), s.end(), [](wchar_t c) { return static_cast<unsigned long>(c) > 255; });
}

bool LengthOk(const std::wstring& s) { return s.size() >= 6 && s.size() <= 15; }
}  // namespace

namespace kova {
void ShowNotice(HWND parent, const std::wstring& text) {
  CMessageBox box;
  box.SetMsgText(text);
  box.SetShowCancel(false);
  if (box.Create(parent, L"", kDialogStyle, kDialogExStyle)) box.ShowModal();
}

std::wstring KeyBrandName(const CString& device_id) {
  for (const Brand& b : kBrands)
    if (device_id == b.id) return b.name;
  return L"未知类型";
}

std::wstring ExpiryText(const ATL::CTime& not_after, const ATL::CTime& now) {
  ATL::CTimeSpan left = not_after - now;
  LONGLONG days = left.GetDays();
  if (days == 0 && (left.GetHours() < 0 || (left.GetHours() == 0 && left.GetMinutes() < 0))) days = -1;
  if (days > 90) return L"良好";
  if (days >= 0) {
    wchar_t text[128];
    swprintf(text, 128, L"您的证书还有%d天即将到期，请尽快延期!", static_cast<int>(days));
    return text;
  }
  return L"您的证书已过期，请立即延期!";
}

std::wstring CertTypeText(int type, bool with_root) {
  switch (type) {
    case 0: return L"签名证书(RSA)";
    case 1: return L"加密证书(RSA)";
    case 2: return with_root ? L"根证书" : L"";
    case 3: return L"签名证书(SM2)";
    case 4: return L"加密证书(SM2)";
    default: return L"";
  }
}
}  // namespace kova

void CCertDetailDlg::InitWindow() {
  CenterWindow();
  DuiLib::CPaintManagerUI& pm = m_PaintManager;
  SetLabel(pm, L"CertSerialNum", m_cert.strSerialNum.GetString());
  SetLabel(pm, L"AreaInfo", m_cert.strAreaInfo.GetString());
  SetLabel(pm, L"ProjectID", m_cert.strOU.GetString());
  SetLabel(pm, L"CertCN", m_cert.strCN.GetString());
  CString valid;
  valid.Format(L"%d年%02d月%02d日至%d年%02d月%02d日", m_cert.tmNotBefore.GetYear(), m_cert.tmNotBefore.GetMonth(),
               m_cert.tmNotBefore.GetDay(), m_cert.tmNotAfter.GetYear(), m_cert.tmNotAfter.GetMonth(),
               m_cert.tmNotAfter.GetDay());
  SetLabel(pm, L"ValidTime", valid.GetString());
  SetLabel(pm, L"CertType", kova::CertTypeText(m_cert.nCertType, true));
  SetLabel(pm, L"OrgSerialNum", m_cert.strOrgSerialNum.GetString());
  SetLabel(pm, L"Gongshangzhucehao", m_cert.strBusinessCategory.GetString());
  SetLabel(pm, L"CertState", kova::ExpiryText(m_cert.tmNotAfter, ATL::CTime::GetCurrentTime()));
  SetLabel(pm, L"pidvid", kova::KeyBrandName(m_cert.strPidVid));
  SetLabel(pm, L"ui_swglm", m_cert.strG.GetString());
  SetLabel(pm, L"ui_shxydm", m_cert.strMember.GetString());
  SetLabel(pm, L"ui_djxh", m_cert.strOid1111.GetString());
}

void CCertDetailDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender->GetName() == L"closebtn") Close(2);
  else if (msg.pSender->GetName() == L"okbtn") Close(1);
}

CCertPinDlg::~CCertPinDlg() { WipeText(m_pin); }

void CCertPinDlg::InitWindow() {
  CenterWindow();
  m_pEdit = static_cast<DuiLib::CEditUI*>(m_PaintManager.FindControl(L"old_password"));
}

void CCertPinDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender->GetName() == L"closebtn") {
    Close(2);
  } else if (msg.pSender->GetName() == L"okbtn") {
    std::wstring typed = m_pEdit ? m_pEdit->GetText().GetData() : L"";
    if (LengthOk(typed)) {
      m_pin = typed;
      WipeText(typed);
      Close(1);
      return;
    }
    WipeText(typed);
    kova::ShowNotice(m_hWnd, L"密码长度不正确，正确的长度为6至15位!");
    if (m_pEdit) m_pEdit->SetText(L"");
  }
}

CChangePwdDlg::~CChangePwdDlg() { Wipe(); }

void CChangePwdDlg::Wipe() {
  WipeText(m_old);
  WipeText(m_new);
  WipeText(m_sure);
}

void CChangePwdDlg::InitWindow() { CenterWindow(); }

void CChangePwdDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender->GetName() == L"closebtn") Close(2);
  else if (msg.pSender->GetName() == L"okbtn" && ChangePin() == 1) Close(1);
}

std::wstring CChangePwdDlg::ResultText(int code) {
  const unsigned int c = static_cast<unsigned int>(code);
  if (c == 0) return L"密码修改成功， 请重新插拔CA证书！";
  if (c == 0xE0200001u) return L"请确认usbkey是否连接到计算机!";
  if (c == 0xE0200003u || c == 0xE0200011u) return L"原始密码错误，再输入1次错误后usbkey将被锁定!";
  if (c >= 0xE0200012u && c <= 0xE020001Au) {
    wchar_t text[128];
    swprintf(text, 128, L"原始密码错误，再输入%d次错误后usbkey将被锁定!", static_cast<int>(c - 0xE0200010u));
    return text;
  }
  if (c == 0xE0200004u || c == 0xE0200010u) return L"澜州CA证书密码已锁，请联系012-34567！";
  if (c == 0xE0200005u) return L"出现未知错误,请请联系澜州CA:012-34567！";
  if (c == 0xE0200006u) return L"暂不支持该类型KEY的密码修改!";
  if (c == 0xE0200007u) return L"没有正确的安装驱动程序!";
  if (c == 0xE0010021u) return L"找不到更改密码接口!";
  return L"出现未知错误,请与CA联系!";
}

int CChangePwdDlg::ChangePin() {
  auto text_of = [this](const wchar_t* name) {
    DuiLib::CControlUI* c = m_PaintManager.FindControl(name);
    return c ? std::wstring(c->GetText().GetData()) : std::wstring();
  };
  Wipe();
  m_old = text_of(L"old_password");
  m_new = text_of(L"new_password");
  m_sure = text_of(L"sure_password");
  const wchar_t* refusal = nullptr;
  if (m_old.empty()) refusal = L"原始密码不能为空!";
  else if (m_new.empty() || m_sure.empty()) refusal = L"新密码不能为空!";
  else if (HasWideChar(m_old)) refusal = L"原始密码中不可以有中文!";
  else if (HasWideChar(m_new) || HasWideChar(m_sure)) refusal = L"新密码中不可以有中文!";
  else if (!LengthOk(m_old)) refusal = L"原始密码长度不正确，正确的长度为6至15位!";
  else if (!LengthOk(m_new) || !LengthOk(m_sure)) refusal = L"新密码不正确，正确的长度为6至15位!!";
  else if (m_new != m_sure) refusal = L"两次新密码输入不一致!";
  else if (CString(m_old.c_str()).CompareNoCase(m_new.c_str()) == 0) refusal = L"新口令和旧口令不可以相同!";
  if (refusal) {
    Wipe();
    kova::ShowNotice(m_hWnd, refusal);
    return 0;
  }
  int result = static_cast<int>(0xE0200005u);
  if (m_pSealKeeper) {
    try {
      result = m_pSealKeeper->SetUserPIN(m_old.c_str(), m_new.c_str(), m_keyType);
    } catch (...) {
      LOG(ERROR) << "PIN change failed: " << kova::CaughtText();
      result = static_cast<int>(0xE0200005u);
    }
  }
  Wipe();
  kova::ShowNotice(m_hWnd, ResultText(result));
  if (result != 0) return 0;
  if (m_pOwner) m_pOwner->SetReinsertFlag(true);
  return 1;
}

void CWaitFreshDlg::InitWindow() {
  CenterWindow();
  if (DuiLib::CControlUI* info = m_PaintManager.FindControl(L"InfoDriver"))
    info->SetText(L"正在获取证书信息，请稍候...");
}
