// Interface of WebLink.dll, the suite's HTTP module: the server settings,
// the server's version lists, downloads, and plain GET and POST requests.
//
// Created by the export GetKovaHttp (a new object, or null when it cannot be
// made); the caller owns it and deletes it through the virtual destructor,
// before it frees the library. Every user holds its own object; one object is
// for one thread at a time. No slot throws: a failure is the result -1.
//
// The server is host and port as set by LoadCfg or SetServer (default: the
// built-in host name, port 8181). Connections wait 15 s to connect and 60 s in
// all, except GetSetUpPackageByUrl (60 s and 30 minutes).
#pragma once

// The calling convention of the factory.
#include <windows.h>

#include <string>
#include <vector>

// One published version (VersionInfo.h of the base library declares it and
// the reader of the lists; kept out of here so that the interface carries no
// outside library).
struct VersionInfo;

struct IKovaHttp {
  virtual ~IKovaHttp() {}
  // Reads the server from conf\ServCfg.dll beside the program ([ServInfo1]
  // ADDRESS and PORT); leaves the setting as it is when the file is missing.
  virtual void LoadCfg() = 0;
  // Downloads `url` into the file `file`: 0 when the server answered 200 and
  // the whole body reached the file; -1 otherwise (no answer, another status,
  // a file that cannot be written).
  virtual int GetPackageByUrl(const wchar_t* url, const wchar_t* file) = 0;
  // Kept for the slot order; does nothing and returns 0.
  virtual int ReservedOp(const wchar_t* a, const wchar_t* b) = 0;
  // Fetches the version list of `verType` from the server's
  // /vane/QueryVer.asp (all versions when `verId` < 1) into `file`, line feeds
  // written as CR LF: 0, or -1 for a negative type, no answer or a file that
  // cannot be written.
  virtual int GetVersionInfo(int verType, int verId, const wchar_t* file) = 0;
  // GET of host[:port]/path (port 80 is left out); the answer is dropped.
  // 0 when the server answered, -1 when it did not. extra1 and extra2 are unused.
  virtual int Get(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t* extra1,
                  const wchar_t* extra2) = 0;
  // POST of the form fields `fields` (GBK) to host[:port]/path: 0 when the
  // server answered, -1 when it did not.
  virtual int Post(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t* fields) = 0;
  // Appends the records of a stored version list (the file GetVersionInfo
  // wrote) to `list`: 0, or -1 when the file cannot be read or is no list.
  virtual int ParseJSON(const wchar_t* file, std::vector<VersionInfo>* list) = 0;
  // Sets the server for the calls that follow.
  virtual void SetServer(std::wstring host, std::wstring port) = 0;
  // As GetPackageByUrl, with the long time-outs of an installer download.
  virtual int GetSetUpPackageByUrl(const wchar_t* url, const wchar_t* file) = 0;
};

using GetKovaHttpFn = IKovaHttp*(__stdcall*)();
