#include "RootCertStep.h"

namespace kova {

const std::vector<RootCertFile>& SuiteRootCerts() {
  static const std::vector<RootCertFile> roots = {
      {L"KOVA_ROOT_RSA_2048", L"rootcert\\KOVA2048.reg"},
      {L"KOVA_ROOT", L"rootcert\\phCSP.reg"},
      {L"TAVO_ROOT_RSA", L"rootcert\\TVCSP.reg"},
      {L"RootCA_RSA", L"rootcert\\TVCSPTest.reg"},
  };
  return roots;
}

bool HasRootNamed(const std::vector<tagCertInfo>& roots, const CString& name) {
  for (const auto& c : roots)
    if (c.strCN.CompareNoCase(name) == 0) return true;
  return false;
}

std::vector<RootCertFile> RootsToImport(const std::vector<tagCertInfo>& roots) {
  std::vector<RootCertFile> missing;
  for (const auto& r : SuiteRootCerts())
    if (!HasRootNamed(roots, r.name)) missing.push_back(r);
  return missing;
}

}  // namespace kova
