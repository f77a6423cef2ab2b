// The certificate subject attributes the suite knows, in the order a rebuilt subject lists them.
#pragma once

#include <string>
#include <vector>

struct CertAttrDesc {
  std::wstring attrName, oid, attrKey, label, mnemonic, attrKey2, valueType;
};

extern const std::vector<CertAttrDesc> g_CertAttrTable;
