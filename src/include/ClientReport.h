// The client report record and its JSON text, written by hand in a fixed
// member order without white space. Values are escaped as JSON requires
// (quote, backslash, control characters) so that a quote in a certificate
// field cannot break the report; raw members are copied as they stand.
// The host information module fills the record; the writers (ToJson) are
// the base library's (ClientReport.cpp), linked by those that send it.
#pragma once

#include <string>
#include <vector>

struct SystemInfo {
  std::wstring ID, CPU, DISK, SYSTEM, GRAPHICS, IE, MEM, MAC, VER, Antivirus, Firewall;
  std::wstring ToJson() const;
};

struct KeyItem {
  std::wstring ID, PIDVID, DRIVER_ID, DRIVER_NAME, DRIVER_PATH, DRIVER_VER, DRIVER_STATUS, DRIVER_PROCESS,
      DRIVER_INSTALLTM;
  std::wstring ToJson() const;
};

struct CertItem {
  std::wstring UDID, certId, certOu;
  int certArithmetic = -1;
  int certcharging = -1;
  std::wstring certIssuedTm, certInvalidTm, cityCode, orgSerial, orgName, serialNum, name;
  int certType = -1;
  int certValid = -1;
  std::wstring KEYPIDVID;
  std::wstring ToJson() const;
};

struct InstallInfo {
  int verId = 0;
  std::wstring verType, crtTm;
  std::wstring ToJson() const;
};

struct OperationInfo {
  std::wstring oprObjType, oprObj, oprCode, oprObjVerId, oprTm, oprStat;
  std::wstring ToJson() const;
};

struct ClientInfos {
  std::wstring UUID;
  bool hasClientInfo = false;
  SystemInfo systemInfo;
  std::vector<KeyItem> keys;
  std::vector<CertItem> certs;
  bool hasInstall = false;
  InstallInfo install;
  bool hasOperation = false;
  OperationInfo operation;
  std::wstring ToJson() const;
  void ToJson(std::wstring& out) const { out = ToJson(); }
};
