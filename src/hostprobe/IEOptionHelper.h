// The Internet Explorer options the authority's pages need: the zone values
// of conf/ieoptions.xml, the trusted-sites hosts of the service list and of
// conf\Rangscom.dat, the trusted IP ranges of conf\Rangsip.dat; their check
// against the registry and their repair.
#pragma once

#include <string>
#include <vector>

#include "XmlConfig.h"

namespace Kova {

class CIEOptionHelper {
 public:
  CIEOptionHelper();
  ~CIEOptionHelper();
  CIEOptionHelper(const CIEOptionHelper&) = delete;
  CIEOptionHelper& operator=(const CIEOptionHelper&) = delete;

  // Builds the list from the four sources, in that order; a missing source
  // contributes nothing.
  void LoadOptions();
  // Sets `state` and `stateText` of every record. Not read-only: the zone
  // value of a trusted host that is found is set to 2.
  void CheckOptions();
  void CheckOption(tagIeOpt* opt);

  // Writes one value below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER (case
  // ignored): a REG_DWORD from the decimal text `data`, a REG_SZ as it
  // stands; another type writes nothing. 0, -1 when the root is unknown or
  // the key does not open.
  int WriteRegValue(const std::wstring& root, const std::wstring& key, const std::wstring& value_name,
                    const std::wstring& type, const std::wstring& data);
  // A new volatile RangeN key (N from 100 to 1999) holding the range in the
  // trusted-sites zone; 0 when written or when every key is taken.
  int AddRange(const tagIeOpt* opt);
  // The option's host in the trusted-sites zone; 0 when written.
  int AddDomain(const tagIeOpt* opt);

  // The hosts of the service URLs (scheme and host, without port or path),
  // each once, in file order; hosts that are IPv4 addresses are left out.
  void ParseUrlService(const std::string& path, std::vector<std::string>* out);
  // The non-empty lines of a file below the program folder.
  void ReadLines(const std::string& relative, std::vector<std::string>* out);

  // The list built; the caller takes it over (the helper frees it otherwise).
  std::vector<tagIeOpt>* TakeOptions();

 private:
  void CheckValue(tagIeOpt* opt);
  void CheckDomain(tagIeOpt* opt);
  void CheckRange(tagIeOpt* opt);

  std::string options_file_;
  std::string folder_;  // the program folder, ANSI, with its trailing backslash
  std::vector<tagIeOpt>* options_;
};

// The parts of a trusted-site text as the Domains key holds them: the zone
// value's name (the URL scheme, "*" without one), the domain key and the host
// key below it (empty when the text has no dot). Exposed for the check and
// the tests.
struct DomainEntry {
  std::wstring value_name, domain, host;
};
DomainEntry SplitDomainText(const std::wstring& text);

}  // namespace Kova
