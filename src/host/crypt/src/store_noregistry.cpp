// Without the registry area there are no system stores, only memory stores.
#include "host/extras.h"
#include "cert_impl.h"

namespace host::crypt {
bool system_load(const std::wstring&, bool, bool, std::vector<Stored>*) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}
bool system_write(const std::wstring&, bool, const std::string&, const std::vector<BYTE>&) { return false; }
bool system_delete(const std::wstring&, bool, const std::string&) { return false; }
}  // namespace host::crypt
