// The server's version list as the updaters fetch it: through WebLink's HTTP
// interface into a file of the program folder, then read.
#pragma once

#include <string>
#include <vector>

#include "IKovaHttp.h"
#include "VersionInfo.h"

// Fetches the list of verType `kind` and verId `id` into `file` (an old copy
// removed first, so a failed fetch never reads a stale list) and appends its
// records to *list. `http` is already set to the server. 0, or -1 with a log
// line (the fetch failed, the file did not read, or the list is empty).
int FetchVersionList(IKovaHttp* http, int kind, int id, const std::wstring& file, std::vector<VersionInfo>* list);
