#include "VersionListFetch.h"

#include <windows.h>

#include "KovaLogging.h"

int FetchVersionList(IKovaHttp* http, int kind, int id, const std::wstring& file, std::vector<VersionInfo>* list) {
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(file.c_str());
  if (http->GetVersionInfo(kind, id, file.c_str()) != 0) {
    LOG(ERROR) << "Failed to pHttp->GetVersionInfo ";
    return -1;
  }
  if (::ParseJSON(file.c_str(), list) != 0) {
    LOG(ERROR) << "Failed to pHttp->ParseJSON ";
    return -1;
  }
  if (list->empty()) {
    LOG(ERROR) << "Failed to get version ";
    return -1;
  }
  return 0;
}
