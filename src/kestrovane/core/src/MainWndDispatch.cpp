// The main window's procedure: hiding instead of closing, the outside
// program's WM_COPYDATA, key arrival and removal, and the table of custom
// messages that the workers, pages, dialogs and modules post.
#include <usbiodef.h>

#include <cstring>
#include <memory>

#include <atltime.h>

#include "CUser.h"
#include "ClientReport.h"
#include "Commfunc.h"
#include "DialogStyle.h"
#include "IRenewAgent.h"
#include "KeyPlug.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "OperationReports.h"

namespace {
// Where the retired key's maker explains what to do.
constexpr wchar_t kRetiredKeyHelp[] = L"http://www.kova-ca.cn/help/zhongchao.html";
}  // namespace

bool CMainWnd::RegisterUsbNotification() {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  return RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
}

void CMainWnd::ExtractDeviceId(const std::wstring& name, std::wstring& id) { id = kova::DeviceIdOfInterface(name); }

void CMainWnd::OnDeviceChange(WPARAM wparam, LPARAM lparam) {
  auto* hdr = reinterpret_cast<DEV_BROADCAST_HDR*>(lparam);
  if (!hdr || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  auto* iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(hdr);
  const kova::KeyPlugEvent plug = kova::KeyPlugOf(wparam, iface->dbcc_name);
  if (!plug.known_key) return;
  m_bRenewedSincePlug = false;
  if (plug.arrived) {
    OnKeyArrival(plug.device_id);
    m_PaintManager.GetTrayObject().SetIcon(m_keys.Arrived());
  } else if (plug.removed) {
    m_bReplug = false;
    OnKeyRemoval(plug.device_id);
    m_PaintManager.GetTrayObject().SetIcon(m_keys.Removed());
  }
}

void CMainWnd::OnKeyArrival(const CString& device_id) {
  CUser user;
  LOG(INFO) << "known key arrived: " << user.WStrToStr(device_id.GetString());
  if (kova::IsRetiredKey(device_id)) {
    CMessageBox box;
    box.SetMsgText(L"您所使用的KOVA证书品牌是中钞，该品牌已停止维护使用，请及时更换。点击“确定”查看详情！");
    box.SetShowCancel(false);
    if (box.Create(nullptr, L"", kova::kDialogStyle, kova::kDialogExStyle)) box.ShowModal();
    ShellExecuteW(nullptr, L"open", L"iexplore.exe", kRetiredKeyHelp, nullptr, SW_SHOWNORMAL);
  }
  m_driverPage.RunDriverOperation(device_id, 0);
  StartCertCheck(0);
  StartKeyCheck();
  // The next pop-up message query comes 30 s after a key arrival.
  SetMsgPushMode(1);
}

void CMainWnd::OnKeyRemoval(const CString& device_id) {
  m_driverPage.OnKeyRemoved(m_certPage.CopyCertList(), device_id);
}

void CMainWnd::StartKeyCheck() {
  if (m_checkState == 1) return;
  m_daysWithoutCheck = 0;
  m_checkState = 1;
  SetCheckState(1);
  m_allCheckPage.StartCheck(1);
}

void CMainWnd::SendInstallReport() {
  const ClientInfos report = kova::InstallReport(m_clientId, VersionText(ReloadVersion()), CTime::GetCurrentTime());
  CUser user;
  // A failed post leaves the mark set: the report is tried again at the next start.
  if (PostClientReport(user.WStrToStr(report.ToJson())) == 0) m_settings.SetNewClientId(false);
}

LRESULT CMainWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE:
      if (wparam == 0 && lparam == 0) {
        ShowWindow(false);
        return 0;
      }
      break;
    case WM_KOVA_IGNORE: return 1;
    case WM_KOVA_LATE_START: OnLateStartMessage(); return 0;
    case WM_PAINT:
      if (m_lateStartAfterPaint) {
        // The frame is handed to the desktop first.
        LRESULT r = WindowImplBase::HandleMessage(msg, wparam, lparam);
        StartLateWork();
        return r;
      }
      break;
    case WM_TIMER:
      if (wparam == kLateStartTimer) {
        StartLateWork();
        return 0;
      }
      break;
    case WM_KOVA_DRIVER_CHECK: m_driverPage.OnCheck(); return 1;
    case WM_COPYDATA: OnCopyData(wparam, lparam); break;
    case WM_DEVICECHANGE: OnDeviceChange(wparam, lparam); break;
    default: {
      bool handled = false;
      LRESULT r = OnCustomTable(msg, wparam, lparam, handled);
      if (handled) return r;
      break;
    }
  }
  return WindowImplBase::HandleMessage(msg, wparam, lparam);
}

// The table; `handled` false means the message goes on to the kit as well.
LRESULT CMainWnd::OnCustomTable(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = true;
  switch (msg) {
    case WM_KOVA_CONTROL_ITEM: m_controlPage.OnItemMessage(msg, wparam, lparam); return 1;
    case WM_KOVA_CONTROL_DONE: m_controlPage.SetStartBtn(wparam); return 1;
    case WM_KOVA_CONTROL_SETTING:
    case WM_KOVA_RESERVED_208:
    case WM_KOVA_RESERVED_262: return 1;
    case WM_KOVA_DRIVER_DONE: m_driverPage.OnListPassDone(); return 1;
    case WM_KOVA_DRIVER_ITEM: m_driverPage.OnDriverItemMessage(lparam); return 1;
    case WM_KOVA_DRIVER_CLEAR: m_driverPage.ClearList(); return 1;
    case WM_KOVA_DRIVER_RESULT: m_driverPage.OnDriverOperationResult(wparam, lparam); return 1;
    case WM_KOVA_CERT_ITEM: m_certPage.OnCertItemMessage(wparam, reinterpret_cast<CertItemRow*>(lparam)); return 1;
    case WM_KOVA_CERT_BEGIN: m_certPage.OnCheckBegin(); return 1;
    case WM_KOVA_CERT_DONE: m_certPage.SetStartBtn(1); return 1;
    case WM_KOVA_RENEW_OFFER: ShowRenewTipDialog(false); return 1;
    case WM_AUTODELAY_STEP:
    case WM_AUTODELAY_RESULT:
      // The outside program's own renewals report to it, not to a dialog.
      if (wparam == AUTODELAY_EXTEND_OUTSIDE || wparam == AUTODELAY_UPDATE_OUTSIDE)
        OnTongheRenewProgress(msg, static_cast<int>(wparam), static_cast<int>(lparam));
      else
        OnRenewStep(msg, wparam, lparam);
      return 1;
    case WM_KOVA_CHECK_BEGIN:
      m_checkState = 1;
      SetCheckState(1);
      m_allCheckPage.ClearList();
      return 1;
    case WM_KOVA_CHECK_CONTROL:
      if (auto* info = reinterpret_cast<tagOCXControlInfo*>(lparam)) {
        CUser user;
        ShowCheckStep(CString(L"正在检测控件: ") + user.StrToWStr(info->name).c_str());
        m_allCheckPage.AddControlItem(info);
      }
      return 1;
    case WM_KOVA_CHECK_CONTROLS: m_allCheckPage.AddControlSection(); return 1;
    case WM_KOVA_CHECK_DRIVER: m_allCheckPage.AddDriverItem(msg, wparam, lparam); return 1;
    case WM_KOVA_CHECK_DRIVERS: m_allCheckPage.AddDriverSection(); return 1;
    case WM_KOVA_CHECK_BROWSER:
      m_allCheckPage.AddBrowserSection();
      ShowCheckStep(L"正在检测IE设置...");
      return 1;
    case WM_KOVA_CHECK_IE_OPTION: m_allCheckPage.OnAddIECheckListItem(reinterpret_cast<tagIeOpt*>(lparam)); return 1;
    case WM_KOVA_CHECK_DONE:
      m_checkState = 2;
      SetCheckState(2);
      m_allCheckPage.OnCheckFinished();
      return 1;
    case WM_KOVA_CHECK_NETWORK:
      m_allCheckPage.AddNetworkSection();
      ShowCheckStep(L"正在检测网络...");
      return 1;
    case WM_KOVA_CHECK_INTERNET: m_allCheckPage.AddInternetItem(); return 1;
    case WM_KOVA_CHECK_ROOTS:
      m_allCheckPage.AddRootCertSection();
      ShowCheckStep(L"正在检测根证书...");
      return 1;
    case WM_KOVA_IMPORT_ROOTS: ImportRootCerts(); return 1;
    case WM_KOVA_CHECK_INTERNET_RESULT: m_allCheckPage.SetInternetResult(lparam); return 1;
    case WM_KOVA_RENEW_CANCEL: OnRenewCancel(); return 1;
    case WM_KOVA_RENEW_FAILURE_SHOWN: OnRenewFailureShown(); return 1;
    case WM_KOVA_RENEW_FINISHED: OnRenewFinished(); return 1;
    case WM_KOVA_DRIVER_REPORT: {
      // The poster gave the device id up with the post.
      const std::unique_ptr<CString> device_id(reinterpret_cast<CString*>(lparam));
      auto rec = std::make_unique<DriverReportArg>();
      rec->owner = this;
      if (device_id) rec->device_id = *device_id;
      rec->operation = static_cast<int>(wparam);
      StartWorker(m_thdDriverReport, &CMainWnd::DriverReportThreadProc, rec.get());
      // A thread that started owns its record.
      if (m_thdDriverReport) rec.release();
      return 1;
    }
    case WM_KOVA_UPDATE_OFFER: ShowRenewTipDialog(true); return 1;
    case WM_KOVA_RELAUNCH: RunRelauncher(); return 1;
    case WM_AUTODELAY_NOTICE: {
      const std::unique_ptr<CString> serial(reinterpret_cast<CString*>(lparam));
      m_bRenewedSincePlug = true;
      ReportRenewNotice(wparam, serial.get());
      if (wparam == AUTODELAY_NOTICE_404_UPDATED) Add404User(serial.get());
      handled = false;
      return 0;
    }
    case WM_KOVA_SERVER_STATE: ShowServerState(); return 1;
    case WM_KOVA_CHECK_SERVER:
      m_allCheckPage.AddServerItem();
      ShowCheckStep(L"正在检测能否连上服务器...");
      return 1;
    case WM_KOVA_CHECK_SERVER_RESULT: m_allCheckPage.SetServerResult(lparam); return 1;
    case WM_KOVA_INSTALLER_WAITS: FindNewVersionByUpdateMod(); return 1;
    case WM_KOVA_INSTALLER_READY: NewVersionDownloadOk(); return 1;
    case WM_KOVA_WAIT_OPEN:
      ShowWaitDialog();
      handled = false;
      return 0;
    case WM_KOVA_WAIT_CLOSE:
      CloseWaitDialog();
      handled = false;
      return 0;
    case WM_KOVA_SCAN_KEYS:
      ScanPluggedKeys();
      handled = false;
      return 0;
    case WM_KOVA_CHECK_FIREFOX:
      m_allCheckPage.AddFirefoxItem();
      ShowCheckStep(L"正在检测火狐浏览器...");
      return 1;
    case WM_KOVA_FIREFOX_NOTICE: ShowFirefoxNotice(); return 1;
    case WM_KOVA_CHECK_NETONEX:
      ShowCheckStep(L"正在检测浏览器签名控件...");
      m_allCheckPage.AddNetonexItem();
      return 1;
    case WM_KOVA_INSTALL_NETONEX: m_allCheckPage.InstallNetonex(); return 1;
    case WM_KOVA_CERTCHECK_CERT:
    case WM_KOVA_CERTCHECK_INFO:
    case WM_KOVA_CERTCHECK_RESULT: {
      const std::unique_ptr<CString> text(reinterpret_cast<CString*>(lparam));
      if (text && m_certPage.m_pCertCheckDlg) {
        if (msg == WM_KOVA_CERTCHECK_CERT) m_certPage.m_pCertCheckDlg->AddCertRow(*text, wparam);
        if (msg == WM_KOVA_CERTCHECK_INFO) m_certPage.m_pCertCheckDlg->AddInfoRow(*text);
        if (msg == WM_KOVA_CERTCHECK_RESULT) m_certPage.m_pCertCheckDlg->SetResultRow(*text, wparam);
      }
      return 1;
    }
    case WM_KOVA_KEY_CHECK: StartKeyCheck(); return 1;
    case WM_KOVA_CHECK_TRUSTED_SITE: m_allCheckPage.AddTrustedSiteItem(); return 1;
    case WM_KOVA_CHECK_AUTOLOAD:
      ShowCheckStep(L"正在检测签名控件是否自动加载...");
      m_allCheckPage.AddControlAutoLoadItem();
      return 1;
    case WM_KOVA_CONFIG_REPLACED: ReloadUrlService(); return 1;
    case WM_KOVA_MSG_STATISTICS: {
      auto rec = std::make_unique<MsgStatisticsArg>(
          MsgStatisticsArg{this, static_cast<int>(wparam), static_cast<int>(lparam)});
      StartWorker(m_thdMsgStatistics, &CMainWnd::MsgStatisticsThreadProc, rec.get());
      if (m_thdMsgStatistics) rec.release();
      return 1;
    }
    case WM_KOVA_CHECK_SOLVARA:
      ShowCheckStep(L"正在检测Solvara是否正常运行...");
      m_allCheckPage.AddSolvaraItem();
      return 1;
    case WM_KOVA_CHECK_CERT_CHANGE:
      ShowCheckStep(L"正在检测换证控件是否正常运行...");
      m_allCheckPage.AddCertChangeCtrlItem();
      return 1;
    default: handled = false; return 0;
  }
}
