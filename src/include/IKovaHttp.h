// Interface of WebLink.dll, the HTTP module: server settings, version
// lists, downloads, GET and POST. Created by the export GetKovaHttp; the
// caller deletes the object through its virtual destructor.
#pragma once

#include <string>
#include <vector>

#include "VersionInfo.h"

struct IKovaHttp {
  virtual ~IKovaHttp() {}
  virtual void LoadCfg() = 0;
  virtual int GetPackageByUrl(const wchar_t* url, const wchar_t* file) = 0;
  virtual int ReservedOp(const wchar_t* a, const wchar_t* b) = 0;
  virtual int GetVersionInfo(int verType, int verId, const wchar_t* file) = 0;
  virtual int Get(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t* extra1,
                  const wchar_t* extra2) = 0;
  virtual int Post(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t* fields) = 0;
  virtual int ParseJSON(const wchar_t* file, std::vector<VersionInfo>* list) = 0;
  virtual void SetServer(std::wstring host, std::wstring port) = 0;
  virtual int GetSetUpPackageByUrl(const wchar_t* url, const wchar_t* file) = 0;
};

using GetKovaHttpFn = IKovaHttp*(__stdcall*)();
