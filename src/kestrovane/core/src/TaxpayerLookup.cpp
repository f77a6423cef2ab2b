#include "TaxpayerLookup.h"

#include "KestrovaneNet.h"

namespace kova {
namespace {
constexpr int kCurlTimeout = 28;
}  // namespace

std::string UserinfoRequestError(const std::string& serial, const std::string& swglm, const std::string& shxydm) {
  if (serial.empty()) return "-20006";
  if (swglm.empty() && shxydm.empty()) return "-20011";
  return std::string();
}

std::string TaxQueryKey(const std::string& swglm, const std::string& shxydm) {
  return !swglm.empty() ? UrlEscape(swglm) + "~~" : "~~" + UrlEscape(shxydm);
}

std::string TaxTransferCode(int transport_code, const std::string& answer) {
  if (transport_code != 0) return transport_code == kCurlTimeout || answer == "__TIME_OUT__" ? "-20014" : "-20015";
  if (answer.empty()) return "-20016";
  if (answer == "__NO_CODE__") return "-20017";
  if (answer == "__JAVA_EXCEPTION__") return "-20018";
  if (answer == "__TIME_OUT__") return "-20019";
  return std::string();
}

std::string TaxAnswerCode(const DiShuiReply& reply) {
  if (reply.msg == L"0") return "-20017";
  if (reply.data.size() > 1) return "-20021";
  if (reply.data.empty()) return "-20017";
  return "S_OK";
}

}  // namespace kova
