// The operation reports the main program posts to the server: a new client
// id's install, a driver operation, a renewal notice of RenewAgent. Each is
// a client report with its operation record only; the texts they carry are
// given, nothing is read here.
#pragma once

#include <atltime.h>

#include <string>

#include "ClientReport.h"
#include "RenewalRecord.h"

namespace kova {

// The one-time report that this machine's client id is new: the main
// program's version (ANSI, its first 255 bytes) installed at `when`.
ClientInfos InstallReport(const std::string& client_id, const std::string& version, const ATL::CTime& when);

// The operation code of a driver report (0 installed, 1 uninstalled,
// 2 upgraded); empty for any other: no report.
std::wstring DriverOperationCode(int operation);
// An install of these keys' driver replaces the family's CSP library too.
bool ReplacesDmCspLibrary(const CString& device_id);
ClientInfos DriverOperationReport(const std::string& client_id, const std::wstring& driver_name,
                                  const std::wstring& driver_version, const std::wstring& operation_code,
                                  const ATL::CTime& when);

// What a renewal notice reports besides its codes.
struct RenewNoticeFacts {
  RenewedCert cert;               // the renewal last handed to RenewAgent
  std::wstring key_type_name;     // of its key
  std::string version;            // the main program's (ANSI)
  std::string server_port;        // the current server's (ANSI)
  const CString* text = nullptr;  // RenewAgent's text of the notice, if any
};
// `opr_code` and `obj_type` are the notice's codes; RenewAgent's text goes
// with the serial number in an operation of code "09" only.
ClientInfos RenewNoticeReport(const std::string& client_id, const std::wstring& opr_code, const std::wstring& obj_type,
                              const RenewNoticeFacts& facts, const ATL::CTime& when);

}  // namespace kova
