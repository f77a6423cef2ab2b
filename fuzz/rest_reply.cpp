// The local service's reading of the authority's REST replies: the plain
// reply's lines joined (JoinReplyLines), the HTTPS response split into its
// body (SplitHttpsResponse), a text member read out (GetJsonStringMember) and
// the status-then-data unwrapping (UnwrapRest). None of them may give more
// bytes than it was given; joining keeps every byte but the line ends between
// tokens and keeps a well-formed reply's value; a member agrees with jsoncpp's
// own reading of a well-formed object; and a reply built here the way a
// server sends it comes back whole through the split and the unwrapping.
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CertUtil.h"
#include "RestClient.h"
#include "ThirdInterface.h"

namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}

// jsoncpp's strict reading (no comments, nothing after the value), with the
// depth the service allows.
bool strict_parse(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder rb;
  Json::CharReaderBuilder::strictMode(&rb.settings_);
  rb["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

void check_join(const std::string& text) {
  const std::string joined = solvara::JoinReplyLines(text);
  expect(joined.size() <= text.size());
  // What goes is line ends only, in order.
  size_t j = 0;
  for (char c : text) {
    if (j < joined.size() && joined[j] == c)
      ++j;
    else
      expect(c == '\r' || c == '\n');
  }
  expect(j == joined.size());
  expect(solvara::JoinReplyLines(joined) == joined);
  Json::Value before, after;
  if (strict_parse(text, &before)) expect(strict_parse(joined, &after) && after == before);
}

void check_split(const std::string& text) {
  std::string reply;
  const int rc = solvara::SplitHttpsResponse(text, &reply);
  expect(reply.size() <= text.size());
  if (rc != 0) {
    expect(rc == -1 && reply == text);
  } else {
    expect(text.find("HTTP/1.1 200 OK") != std::string::npos);
  }
}

void check_members(const std::string& text) {
  Json::Value root;
  const bool object = strict_parse(text, &root) && root.isObject();
  static const char* const kNames[] = {"resultCode", "resultData", "resultMsg", "result", "success", "data"};
  for (const char* name : kNames) {
    std::string got = text;
    const int rc = GetJsonStringMember(name, &got);
    expect(rc == 0 || rc == -1);
    if (rc != 0) expect(got == text);
    expect(got.size() <= text.size());
    if (object) {
      const bool is_text = root.isMember(name) && root[name].isString();
      expect((rc == 0) == is_text);
      if (is_text) expect(got == root[name].asString());
    }
    std::string unwrapped = text;
    const int u = solvara::UnwrapRest(&unwrapped, name, "0", "resultData", 7);
    expect(u == 0 || u == 1 || u == -1 || u == 7);
    expect(unwrapped.size() <= text.size());
    if (u == 7) expect(unwrapped == text);
  }
  if (!object) return;
  for (const std::string& name : root.getMemberNames()) {
    if (name.find('\0') != std::string::npos) continue;
    std::string got = text;
    const int rc = GetJsonStringMember(name.c_str(), &got);
    expect((rc == 0) == root[name].isString());
    if (rc == 0) expect(got == root[name].asString());
  }
}

// A reply as the server builds it: its data the input (made valid UTF-8 for
// JSON's sake), styled over several lines, behind an HTTPS head.
void check_built(const std::string& text) {
  std::string data;
  for (unsigned char c : text) data += c < 0x80 ? static_cast<char>(c) : '?';
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "0";
  reply["resultMsg"] = "success";
  reply["resultData"] = data;
  const std::string body = StyledJson(reply);
  const std::string joined = solvara::JoinReplyLines(body);
  Json::Value back;
  expect(strict_parse(joined, &back) && back == reply);

  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string split;
  expect(solvara::SplitHttpsResponse(response, &split) == 0 && split == body);
  expect(solvara::UnwrapRest(&split, "resultCode", "0", "resultData") == 0 && split == data);
  std::string status = solvara::JoinReplyLines(body);
  expect(solvara::UnwrapRest(&status, "resultCode", "1", "resultData") == 1 && status == "0");
  status = body;
  expect(solvara::UnwrapRest(&status, "resultMsg", "success", nullptr) == 0 && status == "success");
  status = body;
  expect(solvara::UnwrapRest(&status, "resultCode", "0", "randombase64") == -1 && status == "0");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_join(text);
  check_split(text);
  check_members(text);
  check_members(solvara::JoinReplyLines(text));
  check_built(text);
  return 0;
}
