#include "DriverDialogs.h"

#include "ITokenSetup.h"

#include "CaughtText.h"
#include "CertDialogs.h"
#include "DialogStyle.h"
#include "DriverOutcome.h"
#include "KovaLogging.h"
#include "PageHost.h"
#include "MessageBox.h"
#include "ProgramFolder.h"
#include "TabDriverPage.h"

namespace {
using kova::kDialogExStyle;
using kova::kDialogStyle;

void SetLabel(DuiLib::CPaintManagerUI& pm, const wchar_t* name, const CString& text) {
  if (DuiLib::CControlUI* c = pm.FindControl(name)) c->SetText(text.GetString());
}

void AddLabel(DuiLib::CListContainerElementUI* row, const std::wstring& text) {
  auto* label = new DuiLib::CLabelUI;
  row->Add(label);
  label->SetText(text.c_str());
  label->SetAttribute(L"align", L"center");
  label->SetAttribute(L"endellipsis", L"true");
  auto* gap = new DuiLib::CControlUI;
  row->Add(gap);
  gap->SetAttribute(L"width", L"0");
}

std::wstring DriverCfgPath() { return ProgramFolder() + L"conf\\driverCfg.ini"; }
}  // namespace

void CDriverDetailDlg::InitWindow() {
  CenterWindow();
  SetLabel(m_PaintManager, L"DriverType", m_driver.DriverName);
  SetLabel(m_PaintManager, L"DriverVersion", m_driver.CurrentVersion);
  SetLabel(m_PaintManager, L"NewVersion", m_driver.NewVersion);
  SetLabel(m_PaintManager, L"ProcessName", m_driver.ProcessName);
  SetLabel(m_PaintManager, L"InstallTime", m_driver.InstallTime);
  SetLabel(m_PaintManager, L"InstallPath", m_driver.InstallPath);
}

void CDriverDetailDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender->GetName() == L"closebtn") Close(2);
  else if (msg.pSender->GetName() == L"okbtn") Close(1);
}

std::vector<OneKeyModel> CDriverOneKey::FixedModels() {
  return {{L"vid_5448&pid_0003", L"海泰", L""},     {L"vid_04b4&pid_1220", L"意源", L""},
          {L"vid_8829&pid_0013", L"大明", L""},     {L"vid_8829&pid_4001", L"大明国密", L""},
          {L"vid_096e&pid_0702", L"飞天3003", L""}, {L"vid_096e&pid_0305", L"飞天2000", L""},
          {L"vid_d1a1&pid_2291", L"中钞", L""},     {L"vid_1677&pid_0107", L"华大", L""},
          {L"vid_465a&pid_0600", L"中孚", L""},     {L"vid_5448&pid_0405", L"海泰卫生厅", L""},
          {L"vid_04b4&pid_0822", L"意源卫生厅", L""}, {L"vid_055c&pid_e618", L"龙脉", L""}};
}

void CDriverOneKey::LoadDriverVersions() {
  if (!m_pHost) return;
  const std::wstring ini = DriverCfgPath();
  for (OneKeyModel& m : m_models) {
    const CString section = m_pHost->DriverCfgSection(CString(m.deviceId.c_str()));
    wchar_t value[1001] = {0};
    GetPrivateProfileStringW(section.GetString(), L"DriverName", L"Error", value, 1000, ini.c_str());
    m.driverName = value;
    value[0] = 0;
    GetPrivateProfileStringW(section.GetString(), L"CurrentVersion", L"Error", value, 1000, ini.c_str());
    m.version = value;
  }
}

void CDriverOneKey::InitWindow() {
  try {
    CenterWindow();
    m_models = FixedModels();
    LoadDriverVersions();
    m_pList = static_cast<DuiLib::CListUI*>(m_PaintManager.FindControl(L"ListControl"));
    if (!m_pList) return;
    for (auto it = m_models.rbegin(); it != m_models.rend(); ++it) {
      auto* row = new DuiLib::CListContainerElementUI;
      row->SetAttribute(L"align", L"center");
      AddLabel(row, it->driverName);
      AddLabel(row, it->version);
      auto* buttons = new DuiLib::CHorizontalLayoutUI;
      AddButton(buttons, L"btnInstall", L"一键安装");
      AddButton(buttons, L"btnUninstall", L"一键卸载");
      row->Add(buttons);
      AddListRow(m_pList, 0, 30, row);
    }
  } catch (...) {
    LOG(ERROR) << "the one-key dialog's models could not be shown: " << kova::CaughtText();
  }
}

CString CDriverOneKey::GetClickedDevice(DuiLib::CControlUI* sender) {
  DuiLib::CControlUI* c = sender;
  while (c && std::wstring(c->GetClass()) != L"ListContainerElementUI") c = c->GetParent();
  if (!c || !m_pList) return CString();
  const int index = m_pList->GetItemIndex(c);
  if (index < 0 || static_cast<size_t>(index) >= m_models.size()) return CString();
  return CString(m_models[static_cast<size_t>(index)].deviceId.c_str());
}

void CDriverOneKey::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") Close(2);
  if (name == L"okbtn") Close(1);
  if (name == L"btnInstall") {
    const CString id = GetClickedDevice(msg.pSender);
    if (!id.IsEmpty()) RunOneKeyOperation(id, 3);
  }
  if (name == L"btnUninstall") {
    const CString id = GetClickedDevice(msg.pSender);
    CMessageBox box;
    box.SetMsgText(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？");
    box.SetShowCancel(true);
    UINT r = 0;
    if (box.Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) r = box.ShowModal();
    if (r == 1 && !id.IsEmpty()) RunOneKeyOperation(id, 2);
  }
}

void CDriverOneKey::RunOneKeyOperation(const CString& device_id, int mode) {
  HWND parent = m_pHost ? m_pHost->GetHWND() : nullptr;
  int result = -1;
  {
    CtabDriverfresh dlg(L"driverefresh.xml", m_pTokenSetup, device_id, mode);
    dlg.SetHost(m_pHost);
    dlg.SetTokenSetup(m_pTokenSetup);
    dlg.SetDeviceId(device_id);
    if (dlg.Create(parent, L"", kDialogStyle, kDialogExStyle)) {
      m_hProgressWnd = dlg.GetHWND();
      if (m_pDriverPage) m_pDriverPage->SetProgressWnd(m_hProgressWnd);
      dlg.StartWork();
      dlg.ShowModal();
      result = dlg.WaitResult();
    }
    m_hProgressWnd = nullptr;
    if (m_pDriverPage) m_pDriverPage->SetProgressWnd(nullptr);
  }
  if (m_pDriverPage) m_pDriverPage->RequestCheck();
  // The operation's own outcome, not a success taken for granted.
  kova::ShowNotice(parent, kova::OneKeyNotice(mode, result));
}
