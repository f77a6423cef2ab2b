#include "ClientReportContent.h"

namespace kova {
namespace {
constexpr wchar_t kReportTimeFormat[] = L"%Y-%m-%d %H:%M:%S";

template <class T>
std::wstring Joined(const std::vector<T>& items) {
  if (items.empty()) return L"null";
  std::wstring out;
  for (const auto& i : items) out += i.ToJson();
  return out;
}
}  // namespace

ReportState ReportStateOf(const ClientInfos& report) {
  return ReportState{report.systemInfo.ToJson(), Joined(report.keys), Joined(report.certs)};
}

ReportChanges ChangesSince(const ReportState& last, const ClientInfos& report) {
  const ReportState now = ReportStateOf(report);
  ReportChanges changed;
  changed.client = last.client != now.client;
  changed.keys = last.keys != now.keys;
  changed.certs = last.certs != now.certs;
  return changed;
}

ClientInfos ReportToSend(const ClientInfos& report, const ReportChanges& changed) {
  ClientInfos sent = report;
  if (!changed.client) sent.hasClientInfo = false;
  if (!changed.certs) sent.certs.clear();
  if (!changed.keys) sent.keys.clear();
  return sent;
}

CertItem ReportCertItem(const tagCertInfo& c) {
  CertItem item;
  item.UDID = L"";
  item.certId = c.strSerialNum.GetString();
  item.certOu = c.strOU.GetString();
  item.certArithmetic = -1;
  item.certcharging = -1;
  item.certIssuedTm = c.tmNotBefore.Format(kReportTimeFormat).GetString();
  item.certInvalidTm = c.tmNotAfter.Format(kReportTimeFormat).GetString();
  item.cityCode = c.strAreaInfo.GetString();
  item.orgSerial = c.strOrgSerialNum.GetString();
  item.orgName = c.strO.GetString();
  item.serialNum = c.strSerialNum.GetString();
  item.name = c.strCN.GetString();
  item.certType = c.nCertType;
  item.certValid = c.nExpireState;
  item.KEYPIDVID = c.strPidVid.GetString();
  return item;
}

KeyItem ReportKeyItem(const TAG_KEY_DRV_INFO& d) {
  KeyItem k;
  k.ID = L"";
  k.DRIVER_ID = d.DriverId.GetString();
  k.PIDVID = d.PidVid.GetString();
  k.DRIVER_NAME = d.DriverName.GetString();
  k.DRIVER_PATH = d.InstallPath.GetString();
  k.DRIVER_VER = d.CurrentVersion.GetString();
  k.DRIVER_STATUS = d.InstallState.GetString();
  k.DRIVER_PROCESS = d.ProcessName.GetString();
  k.DRIVER_INSTALLTM = d.InstallTime.GetString();
  return k;
}

}  // namespace kova
