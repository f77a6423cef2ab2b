// The tax service's answer to a taxpayer lookup, read apart from the lookup
// so that it can be checked on its own.
#pragma once

#include <string>
#include <vector>

namespace renewagent {

struct TaxpayerInfo {
  std::wstring nsrmc, shxydm, djxh, zgswjg, swglm, nsfwjg;
};
struct TaxReply {
  std::wstring msg;
  std::vector<TaxpayerInfo> records;
};

// The text (ANSI) as JSON: "msg" when it is a text, and one record per
// element of "data" (an array) or for "data" itself (anything else but
// null); an element that is not an object gives an empty record. Text that is
// not JSON, or not an object, leaves the reply empty. A record member that is
// a number, array or object throws std::exception.
void ParseTaxReply(std::string text, TaxReply* reply);

}  // namespace renewagent
