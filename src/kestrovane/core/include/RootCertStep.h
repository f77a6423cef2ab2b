// The one-click check's root-certificate step: which of the suite's root
// certificates are to be imported, from the roots the store lists now.
#pragma once

#include <atlstr.h>

#include <vector>

#include "tagCertInfo.h"

namespace kova {

// A root certificate of the suite and its registry file below the program folder.
struct RootCertFile {
  const wchar_t* name;
  const wchar_t* file;
};
// The suite's roots, in the order they are imported.
const std::vector<RootCertFile>& SuiteRootCerts();

// True when a root of that common name is listed (case ignored).
bool HasRootNamed(const std::vector<tagCertInfo>& roots, const CString& name);
// The suite's roots not listed, in their order.
std::vector<RootCertFile> RootsToImport(const std::vector<tagCertInfo>& roots);

}  // namespace kova
