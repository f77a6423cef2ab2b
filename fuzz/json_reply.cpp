// The readers of the server's and the tax-service program's JSON replies
// (JsonReply), and of a stored version list (ParseJSON over the file,
// JsonToVersionList over the parsed text). Every reply reader says 1 for a
// text that is JSON, whatever it holds, and -1 for one that is not: that
// must agree with the parser, so a reader that gave up half way (or took
// a broken text) is found, not only one that crashes.
#include <cstdlib>
#include <string>
#include <vector>

#include "JsonReply.h"
#include "JsonText.h"
#include "KovaLogging.h"
#include "VersionInfo.h"
#include "fuzz_support.h"

KOVA_LOGGING_OWN

namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring list_path = kova_fuzz::windows_path(kova_fuzz::root() + "/list.json");
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  const int json = kova::parse_json(text, &root) ? 1 : -1;

  DiShuiReply dishui;
  expect(ParseDiShuiResponse(text, &dishui) == json);
  CertChangeReply change{};
  expect(ParseCertChangeReply(text, &change) == json);
  RevokeReply revoke{};
  expect(ParseRevokeReply(text, &revoke) == json);
  std::wstring status;
  expect(ParseStatusReply(text, &status) == json);
  std::vector<std::string> ids;
  expect(ParseMsgIdList(text, &ids) == json);
  std::vector<PopMsgInfo> messages;
  expect(ParsePopMsgList(text, &messages) == json);
  GetJsonValue(text, "code");
  GetJsonValue(text, "data");

  // A stored list is read up to its first zero byte, as the file reader does.
  if (json == 1) {
    try {
      JsonToVersionList(root);
    } catch (const std::exception&) {
      // A member of the wrong kind: the list is refused as a whole.
    }
  }
  kova_fuzz::put_file("list.json", data, size);
  std::vector<VersionInfo> list;
  ParseJSON(list_path.c_str(), &list);
  return 0;
}
