// RenewAgent's reading of the authority's replies: the registration server's
// (RaReplyText over the body as it came, then ReadRaReply and its elements,
// XmlElementText) and the tax service's (ParseTaxReply).
//
// The first byte chooses: the registration reply's body is Base64 or not, and
// whether the encryption key pair is asked for. What is read must come from
// the input: an element is the text between the first opening tag and the
// closing tag after it, in place; a reading that succeeds has every element;
// a refusal names a step. The tax reply's texts agree with jsoncpp's own
// reading and, where the input has no escapes, are pieces of it.
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "CUser.h"
#include "IRenewAgent.h"
#include "RaReply.h"
#include "TaxReply.h"

namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}

const char* const kElements[] = {"transactionID", "signCert", "encCert", "encCertPrivKey"};

// The element by the plain rule, for comparison.
void check_element(const std::string& doc, const char* name) {
  const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
  const std::optional<std::string> got = renewagent::XmlElementText(doc.c_str(), name);
  const size_t begin = doc.find(open);
  const size_t end = begin == std::string::npos ? begin : doc.find(close, begin + open.size());
  if (end == std::string::npos) {
    expect(!got);
    return;
  }
  expect(got && *got == doc.substr(begin + open.size(), end - begin - open.size()));
}

void check_ra(const std::string& body, bool base64, bool wants_key_pair) {
  const std::string text = renewagent::RaReplyText(body, base64);
  expect(text.size() <= body.size());
  // The reply's document ends at its first zero byte, as a C text does.
  const std::string doc = text.c_str();
  for (const char* name : kElements) check_element(doc, name);

  CUser user;
  const std::wstring reply = user.StrToWStr(text);
  renewagent::RaReply read;
  int failure = -99;
  const int rc = renewagent::ReadRaReply(reply, wants_key_pair, &read, &failure);
  const std::string seen = user.WStrToStr(reply);
  const std::optional<std::string>* parts[] = {&read.transaction, &read.sign_cert, &read.enc_cert, &read.key_pair};
  bool earlier = true;
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string>& part = *parts[i];
    if (part) {
      // Read in order: only after every earlier one was there.
      expect(earlier);
      expect(part == renewagent::XmlElementText(seen.c_str(), kElements[i]));
      expect(seen.find(*part) != std::string::npos);
    }
    earlier = earlier && part && !part->empty();
  }
  if (rc == 1) {
    expect(failure == 0);
    expect(read.transaction && !read.transaction->empty() && read.sign_cert && !read.sign_cert->empty() &&
           read.enc_cert && !read.enc_cert->empty());
    expect(!wants_key_pair || (read.key_pair && !read.key_pair->empty()));
    expect(wants_key_pair || !read.key_pair);
    return;
  }
  expect(rc == 0 || rc == -1);
  switch (failure) {
    case AUTODELAY_E_RA_MINUS1:
    case AUTODELAY_E_RA_1002:
    case AUTODELAY_E_KEY_LIMIT:
    case AUTODELAY_E_JAVA_EXCEPTION:
    case AUTODELAY_E_ISSUE_FAILED: expect(rc == -1 && !read.transaction); break;
    case AUTODELAY_E_NO_OLD_RECORD: expect(!read.transaction); break;
    case AUTODELAY_E_NO_TRANSACTION:
    case AUTODELAY_E_NO_SIGN_CERT:
    case AUTODELAY_E_NO_ENC_CERT:
    case AUTODELAY_E_NO_PRIVATE_KEY: expect(rc == 0); break;
    default: expect(false);
  }
}

const char* const kTaxMembers[] = {"djxh", "nsfwjg", "nsrmc", "shxydm", "swglm", "zgswjg"};

// Throws as the reader does for a record member that is not a text, a
// boolean or null.
bool record_throws(const Json::Value& v) {
  if (!v.isObject()) return false;
  for (const char* name : kTaxMembers) {
    const Json::Value& m = v[name];
    if (!m.isNull() && !m.isBool() && !m.isString()) return true;
  }
  return false;
}

void check_text(const std::wstring& got, const Json::Value& v, const std::wstring& input, bool raw, CUser& user) {
  if (v.isNull()) {
    expect(got.empty());
  } else if (v.isBool()) {
    expect(got == (v.asBool() ? L"true" : L"false"));
  } else {
    expect(got == user.StrToWStr(v.asString()));
    if (raw) expect(input.find(got) != std::wstring::npos);
  }
}

void check_tax(const std::string& text) {
  renewagent::TaxReply reply;
  bool threw = false;
  try {
    renewagent::ParseTaxReply(text, &reply);
  } catch (const std::exception&) {
    threw = true;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject()) {
    expect(!threw && reply.msg.empty() && reply.records.empty());
    return;
  }
  CUser user;
  const std::wstring input = user.StrToWStr(text);
  // Without a backslash a JSON text is its bytes as they stand (and the
  // conversion of the whole stops at a zero byte).
  const bool raw = text.find('\\') == std::string::npos && text.find('\0') == std::string::npos;
  if (root["msg"].isString()) {
    check_text(reply.msg, root["msg"], input, raw, user);
  } else {
    expect(reply.msg.empty());
  }
  const Json::Value& data = root["data"];
  bool throws = false;
  size_t records = 0;
  if (data.isArray()) {
    for (const auto& v : data) {
      if (throws) break;
      throws = record_throws(v);
      ++records;
    }
  } else if (!data.isNull()) {
    throws = record_throws(data);
    records = 1;
  }
  expect(threw == throws);
  if (threw) return;
  expect(reply.records.size() == records);
  for (size_t i = 0; i < records; ++i) {
    const Json::Value& v = data.isArray() ? data[static_cast<Json::ArrayIndex>(i)] : data;
    const renewagent::TaxpayerInfo& r = reply.records[i];
    const std::wstring* fields[] = {&r.djxh, &r.nsfwjg, &r.nsrmc, &r.shxydm, &r.swglm, &r.zgswjg};
    for (int k = 0; k < 6; ++k) {
      if (!v.isObject()) {
        expect(fields[k]->empty());
      } else {
        check_text(*fields[k], v[kTaxMembers[k]], input, raw, user);
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  check_ra(body, data[0] & 1, data[0] & 2);
  check_tax(body);
  return 0;
}
