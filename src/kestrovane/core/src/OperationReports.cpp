#include "OperationReports.h"

#include "CUser.h"

namespace kova {
namespace {
constexpr wchar_t kOperationTimeFormat[] = L"%Y-%m-%d %H:%M:%S";

ClientInfos OperationOnly(const std::string& client_id) {
  CUser user;
  ClientInfos report;
  report.UUID = user.StrToWStr(client_id);
  report.hasClientInfo = false;
  report.hasOperation = true;
  return report;
}
}  // namespace

ClientInfos InstallReport(const std::string& client_id, const std::string& version, const ATL::CTime& when) {
  CUser user;
  ClientInfos report = OperationOnly(client_id);
  report.operation.oprObjType = L"00";
  report.operation.oprObj = L"Kestrovane";
  report.operation.oprCode = L"00";
  report.operation.oprObjVerId = user.StrToWStr(version.substr(0, 255));
  report.operation.oprTm = when.Format(kOperationTimeFormat).GetString();
  report.operation.oprStat = L"1";
  return report;
}

std::wstring DriverOperationCode(int operation) {
  switch (operation) {
    case 0: return L"00";
    case 1: return L"01";
    case 2: return L"05";
    default: return std::wstring();
  }
}

bool ReplacesDmCspLibrary(const CString& device_id) {
  return device_id.CompareNoCase(L"vid_8829&pid_0013") == 0 || device_id.CompareNoCase(L"vid_8829&pid_0010") == 0;
}

ClientInfos DriverOperationReport(const std::string& client_id, const std::wstring& driver_name,
                                  const std::wstring& driver_version, const std::wstring& operation_code,
                                  const ATL::CTime& when) {
  ClientInfos report = OperationOnly(client_id);
  report.operation.oprObjType = L"01";
  report.operation.oprObj = driver_name;
  report.operation.oprCode = operation_code;
  report.operation.oprObjVerId = driver_version;
  report.operation.oprTm = when.Format(kOperationTimeFormat).GetString();
  report.operation.oprStat = L"";
  return report;
}

ClientInfos RenewNoticeReport(const std::string& client_id, const std::wstring& opr_code, const std::wstring& obj_type,
                              const RenewNoticeFacts& facts, const ATL::CTime& when) {
  CUser user;
  ClientInfos report = OperationOnly(client_id);
  report.operation.oprCode = opr_code;
  report.operation.oprObjType = obj_type;
  report.operation.oprObj = std::wstring(facts.cert.subject.GetString()) + L"," + facts.key_type_name + L"," +
                            user.StrToWStr(facts.version) + L"," + user.StrToWStr(facts.server_port);
  std::wstring ver = facts.cert.serial.GetString();
  if (opr_code == L"09" && facts.text) ver += L"," + std::wstring(facts.text->GetString());
  report.operation.oprObjVerId = ver;
  report.operation.oprTm = when.Format(kOperationTimeFormat).GetString();
  report.operation.oprStat = L"";
  return report;
}

}  // namespace kova
