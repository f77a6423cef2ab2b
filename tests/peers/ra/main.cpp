// fake-ra PORT_FILE: the registration server's renewal and repair services on
// 127.0.0.1, for the tests. It checks a renewal request as the authority
// would (form, JSON members, dates, the old certificate and the key's
// signatures), issues certificates of the issuing CAs for the request's key
// pair, envelopes a new encryption key pair to it, and records what it got.
//
//   POST <any path>         a renewal: "certContent=" and the URL-encoded Base64 of the JSON
//   POST /ra/repair?certId=<serial>
//                           a repair of the certificates in the archive under that serial
//   POST /_control/replies  one answer mode a line, for the next requests in turn:
//                           ok | text:T (Base64 of T) | raw:T | html | truncate | garbage |
//                           empty | omit:ELEMENT | null:ELEMENT | otherkey | otherenc
//   GET  /_control/received what it got, a JSON array
//
// The archive ($KOVA_ROOT/ra/archive/<serial>.sign.der and .enc.der) holds the
// certificates of the keys the authority knows: an extension keeps the
// encryption key pair and certifies the archived encryption key again; what
// a renewal issues is archived under its new serial, so that the renewed key
// can be renewed or repaired in turn.
//
// fake-ra enrol SERIAL SUBJECT [DAYS [CONTAINER]]: makes the software key's
// certificates the authority's, as its registration desk hands out a key:
// each container's (or CONTAINER's alone) signing certificate that the
// authority did not issue is issued anew for SUBJECT ("CN=..,OU=..,2.5.4.42=..",
// UTF-8) with the old one's validity (or DAYS from now), its encryption key
// certified beside it where the container holds an encryption certificate (a
// signing-only container stays one), and what it issued archived.
// A key already the authority's is only archived: running it again changes nothing.
#include <httplib.h>
#include <json/json.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "authority.h"
#include "softtoken/token.h"

namespace {
using namespace peers::ra;

std::mutex g_mu;
std::deque<std::string> g_modes;
Json::Value g_received(Json::arrayValue);
std::atomic<long> g_transaction{1000};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string next_mode() {
  std::lock_guard<std::mutex> l(g_mu);
  if (g_modes.empty()) return "ok";
  std::string m = g_modes.front();
  g_modes.pop_front();
  return m;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Form decoding; false for a character that a form encoder never leaves raw.
bool form_decode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size() || hexval(in[i + 1]) < 0 || hexval(in[i + 2]) < 0) return false;
      out->push_back(static_cast<char>(hexval(in[i + 1]) * 16 + hexval(in[i + 2])));
      i += 2;
    } else if (c == '+') {
      out->push_back(' ');
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out->push_back(c);
    } else {
      return false;
    }
  }
  return true;
}

bool valid_date(const std::string& d, int* y, int* m, int* day) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  if (std::sscanf(d.c_str(), "%4d-%2d-%2d", y, m, day) != 3) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*m < 1 || *m > 12 || *day < 1) return false;
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  return *day <= kDays[*m - 1] + (*m == 2 && leap ? 1 : 0);
}

std::time_t end_of_day_utc8(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 15;
  t.tm_min = 59;
  t.tm_sec = 59;
  return timegm(&t);
}

std::string xml_reply(const std::string& sign, const std::string& enc, const std::string& key,
                      const std::string& mode) {
  auto element = [&](const std::string& name, const std::string& value) {
    if (mode == "omit:" + name) return std::string();
    return "<" + name + ">" + (mode == "null:" + name ? std::string("null") : value) + "</" + name + ">";
  };
  std::string content = element("transactionID", std::to_string(g_transaction++)) + element("responseStatus", "0") +
                        element("signCert", sign) + element("encCert", enc);
  if (!key.empty() || mode == "null:encCertPrivKey") content += element("encCertPrivKey", key);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><opt-type>1</opt-type><comm-type>1</comm-type>"
         "<req-obj>RA</req-obj><content>" +
         content + "</content><sign-value></sign-value><sign-algo></sign-algo><sign-hash></sign-hash></response>";
}

// Answers a mode that does not depend on the request; true when it did.
bool fixed_answer(const std::string& mode, httplib::Response& res) {
  if (mode.rfind("text:", 0) == 0) {
    res.set_content(base64(mode.substr(5)), "text/plain");
  } else if (mode.rfind("raw:", 0) == 0) {
    res.set_content(mode.substr(4), "text/plain");
  } else if (mode == "html") {
    res.status = 500;
    res.set_content("<html><head><title>500</title></head><body>Internal Server Error</body></html>", "text/html");
  } else if (mode == "empty") {
    res.set_content("", "text/plain");
  } else if (mode == "garbage") {
    std::string junk(96, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(junk.data()), static_cast<int>(junk.size()));
    // The client reads the decoded answer as text up to its first NUL: junk
    // that began with one would be an empty answer, not garbage.
    for (char& c : junk)
      if (c == '\0') c = '\x01';
    res.set_content(base64(junk), "text/plain");
  } else if (mode == "truncate") {
    res.set_content_provider(
        4096, "text/plain",
        [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("PGh0", 4);
          return false;  // the connection closes with the answer half sent
        },
        nullptr);
  } else {
    return false;
  }
  return true;
}

void archive(const std::string& sign, const std::string& enc) {
  softtoken::Cert x = cert_from_der(sign);
  if (!x) return;
  const std::string base = dir() + "/archive/" + serial_hex(x.get());
  std::ofstream(base + ".sign.der", std::ios::binary) << sign;
  if (!enc.empty()) std::ofstream(base + ".enc.der", std::ios::binary) << enc;
}

void renew(const httplib::Request& req, httplib::Response& res) {
  const std::string mode = next_mode();
  Json::Value record;
  record["path"] = req.path;
  record["mode"] = mode;
  Json::Value errors(Json::arrayValue);
  auto finish = [&]() {
    record["errors"] = errors;
    std::lock_guard<std::mutex> l(g_mu);
    g_received.append(record);
    // Kept beside the archive too, to be read after a run that has ended.
    std::ofstream(dir() + "/received.json") << Json::StyledWriter().write(g_received);
  };
  const std::string prefix = "certContent=";
  std::string decoded;
  const bool form_ok = req.body.compare(0, prefix.size(), prefix) == 0 &&
                       req.body.find_first_of("+/=\r\n", prefix.size()) == std::string::npos &&
                       form_decode(req.body.substr(prefix.size()), &decoded);
  record["form_ok"] = form_ok;
  Json::Value json;
  std::string parse_errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const std::string text = form_ok ? unbase64(decoded) : "";
  if (!form_ok || text.empty() || !reader->parse(text.data(), text.data() + text.size(), &json, &parse_errors) ||
      !json.isObject()) {
    errors.append("request is not the form of a JSON object");
    finish();
    res.set_content(base64("-1"), "text/plain");
    return;
  }
  record["members"] = json;
  record["json"] = text;
  if (fixed_answer(mode, res)) {
    finish();
    return;
  }
  for (const char* m : {"date-from", "date-to", "subject", "serial-number", "signData", "randomdata", "p10",
                        "old-sign-entity", "certId", "client_version"})
    if (!json[m].isString()) errors.append(std::string("missing ") + m);
  int y = 0, mo = 0, d = 0;
  if (!valid_date(json["date-from"].asString(), &y, &mo, &d)) errors.append("date-from is no date");
  if (!valid_date(json["date-to"].asString(), &y, &mo, &d)) errors.append("date-to is no date");
  const std::string p10_der = unbase64(json["p10"].asString());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(p10_der.data());
  X509_REQ* p10 = d2i_X509_REQ(nullptr, &p, static_cast<long>(p10_der.size()));
  softtoken::Cert old = cert_from_der(unbase64(json["old-sign-entity"].asString()));
  if (!p10 || !verify_request(p10)) errors.append("p10 does not verify");
  if (!old || !signed_by_ca(old.get())) errors.append("old certificate is not the authority's");
  if (old && serial_hex(old.get()) != json["certId"].asString()) errors.append("certId is not the old serial");
  if (old && !verify_data(old.get(), json["randomdata"].asString(), unbase64(json["signData"].asString())))
    errors.append("signData does not verify");
  // The old certificate's own signature of the same random text, when the
  // client could make one.
  record["p7"] = json.isMember("p7Data");
  if (old && json.isMember("p7Data") &&
      !verify_p7(old.get(), json["randomdata"].asString(), unbase64(json["p7Data"].asString())))
    errors.append("p7Data does not verify");
  if (!errors.empty()) {
    X509_REQ_free(p10);
    finish();
    res.set_content(base64("-1"), "text/plain");
    return;
  }
  softtoken::Pkey pub(X509_REQ_get_pubkey(p10));
  const bool extension = !json.isMember("subjectOid");
  X509_NAME* subject = extension ? X509_get_subject_name(old.get()) : X509_REQ_get_subject_name(p10);
  record["p10_subject"] = name_text(X509_REQ_get_subject_name(p10));
  record["subject"] = name_text(subject);
  {
    unsigned char* spki = nullptr;
    int n = i2d_PUBKEY(pub.get(), &spki);
    record["p10_key"] = base64(std::string(reinterpret_cast<char*>(spki), static_cast<size_t>(n)));
    OPENSSL_free(spki);
  }
  valid_date(json["date-to"].asString(), &y, &mo, &d);
  const std::time_t nb = std::time(nullptr) - 60, na = end_of_day_utc8(y, mo, d);
  softtoken::Pkey other;
  EVP_PKEY* sign_key = pub.get();
  if (mode == "otherkey") {
    other = softtoken::generate_key(softtoken::is_sm2(pub.get()) ? 2 : 1);
    sign_key = other.get();
  }
  const std::string sign = issue(sign_key, subject, true, nb, na);
  std::string enc, key_pair;
  if (extension) {
    softtoken::Pkey archived = public_of_der(slurp(dir() + "/archive/" + json["certId"].asString() + ".enc.der"));
    if (mode == "otherenc") archived = softtoken::generate_key(softtoken::is_sm2(pub.get()) ? 2 : 1);
    if (!archived)
      errors.append("no archived encryption key for the old certificate");
    else
      enc = issue(archived.get(), subject, false, nb, na);
  } else {
    softtoken::Pkey fresh = softtoken::generate_key(softtoken::is_sm2(pub.get()) ? 2 : 1);
    enc = issue(fresh.get(), subject, false, nb, na);
    key_pair = envelope(pub.get(), fresh.get());
  }
  X509_REQ_free(p10);
  if (sign.empty() || enc.empty() || (!extension && key_pair.empty())) {
    errors.append("could not issue");
    finish();
    res.set_content(base64("证书签发失败"), "text/plain");
    return;
  }
  record["sign_cert"] = base64(sign);
  record["enc_cert"] = base64(enc);
  archive(sign, enc);
  finish();
  res.set_content(base64(xml_reply(base64(sign), base64(enc), key_pair, mode)), "text/plain");
}

void repair(const httplib::Request& req, httplib::Response& res) {
  const std::string mode = next_mode();
  Json::Value record;
  record["path"] = req.path;
  record["mode"] = mode;
  record["certId"] = req.get_param_value("certId");
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_received.append(record);
  }
  if (mode.rfind("text:", 0) == 0) {
    res.set_content(mode.substr(5), "text/plain");  // a repair answers in plain UTF-8
    return;
  }
  if (fixed_answer(mode, res)) return;
  const std::string base = dir() + "/archive/" + req.get_param_value("certId");
  softtoken::Cert old_sign = cert_from_der(slurp(base + ".sign.der"));
  softtoken::Pkey sign_pub = public_of_der(slurp(base + ".sign.der"));
  if (!old_sign || !sign_pub) {
    res.set_content("更新证书找不到以前的旧证书信息", "text/plain");
    return;
  }
  X509_NAME* subject = X509_get_subject_name(old_sign.get());
  const std::time_t nb = std::time(nullptr) - 60, na = std::time(nullptr) + 365L * 86400;
  softtoken::Pkey fresh = softtoken::generate_key(softtoken::is_sm2(sign_pub.get()) ? 2 : 1);
  const std::string sign = issue(sign_pub.get(), subject, true, nb, na);
  const std::string enc = issue(fresh.get(), subject, false, nb, na);
  res.set_content(xml_reply(base64(sign), base64(enc), envelope(sign_pub.get(), fresh.get()), mode), "text/plain");
}

// "CN=a,O=b" as (field, value) pairs; a value keeps what follows its first "=".
Name name_of(const std::string& text) {
  Name out;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    const size_t eq = part.find('=');
    if (eq != std::string::npos && eq > 0) out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  return out;
}

std::time_t time_of(const ASN1_TIME* t) {
  std::tm tm{};
  return ASN1_TIME_to_tm(t, &tm) == 1 ? timegm(&tm) : 0;
}

int enrol(const std::string& serial, const std::string& subject, long days, const std::string& only) {
  const Name name = name_of(subject);
  if (name.empty()) return 2;
  std::vector<std::pair<std::string, std::string>> archived;  // (sign DER, enc DER)
  const bool ok = softtoken::update(serial, [&](softtoken::Token& t) {
    bool changed = false;
    for (auto& app : t.apps)
      for (auto& c : app.containers) {
        if (c.sign_key.empty() || (!only.empty() && c.name != only)) continue;
        softtoken::Cert old = cert_from_der(c.sign_cert);
        // The authority certifies an encryption key only where the key holds
        // its certificate: a container with a signing certificate alone has
        // no encryption key in the archive.
        if (old && signed_by_ca(old.get())) {
          archived.emplace_back(c.sign_cert, c.enc_cert);
          continue;
        }
        const std::time_t now = std::time(nullptr);
        const std::time_t nb = old ? time_of(X509_get0_notBefore(old.get())) : now - 86400;
        const std::time_t na = old ? time_of(X509_get0_notAfter(old.get())) : now + days * 86400;
        softtoken::Pkey sign = softtoken::key_from_pem(c.sign_key), enc = softtoken::key_from_pem(c.enc_key);
        const std::string sign_der = sign ? issue(sign.get(), name, true, nb, na) : "";
        // A container that held only a signing certificate keeps to that.
        const std::string enc_der = enc && !c.enc_cert.empty() ? issue(enc.get(), name, false, nb, na) : "";
        if (sign_der.empty()) continue;
        c.sign_cert = sign_der;
        c.enc_cert = enc_der;
        archived.emplace_back(sign_der, enc_der);
        changed = true;
      }
    return changed;
  });
  (void)ok;  // nothing to change is no failure
  for (const auto& [sign, enc] : archived) {
    if (!cert_from_der(sign)) return 1;
    archive(sign, enc);
  }
  return archived.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "enrol") {
    for (bool sm2 : {false, true}) {
      softtoken::Pkey k;
      softtoken::Cert c;
      if (!issuing_ca(sm2, &k, &c)) return 1;
    }
    return enrol(argv[2], argv[3], argc > 4 ? std::atol(argv[4]) : 30, argc > 5 ? argv[5] : "");
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-ra PORT_FILE\n");
    return 2;
  }
  // Made before the first request, so that concurrent requests share them.
  for (bool sm2 : {false, true}) {
    softtoken::Pkey k;
    softtoken::Cert c;
    if (!issuing_ca(sm2, &k, &c)) return 1;
  }
  httplib::Server svr;
  svr.Post("/_control/replies", [](const httplib::Request& req, httplib::Response& res) {
    std::istringstream lines(req.body);
    std::string line;
    std::lock_guard<std::mutex> l(g_mu);
    while (std::getline(lines, line))
      if (!line.empty()) g_modes.push_back(line);
    res.set_content("ok", "text/plain");
  });
  svr.Get("/_control/received", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> l(g_mu);
    res.set_content(Json::FastWriter().write(g_received), "application/json");
  });
  svr.Post("/ra/repair", repair);
  svr.Post(".*", renew);
  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::ofstream(argv[1]) << port << "\n";
  svr.listen_after_bind();
  return 0;
}
