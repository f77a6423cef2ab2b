// The fake suite server: version lists, downloads, server time and reports, with failure switches.
#include "suite_server.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace peers {

static std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The detached signature a package publisher makes: Ed25519 over the bytes,
// or SM2 with SM3 and the standard identifier (DER); empty when it fails.
static std::string sign_bytes(const std::string& key_pem, const std::string& data) {
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) return {};
  std::string sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  size_t len = 0;
  bool ok = false;
  if (EVP_PKEY_is_a(key, "ED25519")) {
    ok = EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestSign(md, nullptr, &len, d, data.size()) == 1;
    sig.resize(len);
    ok = ok && EVP_DigestSign(md, reinterpret_cast<unsigned char*>(&sig[0]), &len, d, data.size()) == 1;
  } else {
    pctx = EVP_PKEY_CTX_new(key, nullptr);
    ok = pctx && EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1;
    if (ok) EVP_MD_CTX_set_pkey_ctx(md, pctx);
    ok = ok && EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestSignUpdate(md, d, data.size()) == 1 && EVP_DigestSignFinal(md, nullptr, &len) == 1;
    sig.resize(len);
    ok = ok && EVP_DigestSignFinal(md, reinterpret_cast<unsigned char*>(&sig[0]), &len) == 1;
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(key);
  if (!ok) return {};
  sig.resize(len);
  return sig;
}

static std::string sha256_hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// The text the clients verify a package's signature over.
static std::string manifest(const std::string& name, const std::string& version, const std::string& bytes) {
  return "kova-package\nname=" + name + "\nversion=" + version + "\nsha256=" + sha256_hex(bytes) + "\n";
}

// The first object below `v` whose "verUrl" ends in `path`.
static const Json::Value* find_entry(const Json::Value& v, const std::string& path) {
  if (v.isObject()) {
    const Json::Value& url = v["verUrl"];
    if (url.isString()) {
      const std::string u = url.asString();
      if (u.size() >= path.size() && u.compare(u.size() - path.size(), path.size(), path) == 0) return &v;
    }
  }
  if (v.isObject() || v.isArray())
    for (const auto& member : v)
      if (const Json::Value* found = find_entry(member, path)) return found;
  return nullptr;
}

SuiteServer::SuiteServer(const std::string& fixture_dir) : server_(new httplib::Server), dir_(fixture_dir) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& p : req.params) r.params[p.first] = p.second;
    for (const auto& h : req.headers) r.headers[h.first] = h.second;
    r.body = req.body;
    int delay, forced;
    bool truncate;
    std::string cookie;
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(r);
      delay = delay_ms_;
      forced = status_;
      truncate = truncate_;
      cookie = cookie_;
    }
    if (delay > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      stop_cv_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return stopping_; });
    }
    int status = 200;
    std::string body;
    std::pair<int, std::string> forward{0, ""};
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto f = forwards_.find(r.path);
      auto ext = r.params.find("ext");
      if (f != forwards_.end() && !(ext != r.params.end() && ext->second == "time")) forward = f->second;
    }
    if (forward.first > 0) {
      httplib::Client client("127.0.0.1", forward.first);
      client.set_read_timeout(600, 0);
      std::string target = forward.second;
      auto q = r.target.find('?');
      if (q != std::string::npos) target += r.target.substr(q);
      auto type = req.get_header_value("Content-Type");
      auto answer = r.method == "POST" ? client.Post(target, r.body, type.empty() ? "text/plain" : type)
                                       : client.Get(target);
      status = answer ? answer->status : 502;
      body = answer ? answer->body : std::string();
    } else {
      body = answer_for(r, &status);
    }
    if (forced) {
      status = forced;
      body = "<html><body>error " + std::to_string(forced) + "</body></html>";
    }
    res.status = status;
    if (!cookie.empty()) res.set_header("Set-Cookie", cookie);
    if (truncate) {
      auto shared = std::make_shared<std::string>(body);
      res.set_content_provider(shared->size(), "application/octet-stream",
                               [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset != 0) return false;  // drops the connection
                                 sink.write(shared->data(), shared->size() / 2);
                                 return true;
                               });
    } else {
      res.set_content(body, "text/html");
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SuiteServer::~SuiteServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string SuiteServer::host_port() const { return "127.0.0.1:" + std::to_string(port_); }

void SuiteServer::set_answer(const std::string& path, const std::string& body, int status) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[path] = {body, status};
}

void SuiteServer::set_version_list(int ver_type, const std::string& json) {
  std::lock_guard<std::mutex> lock(mu_);
  versions_[ver_type] = json;
}

void SuiteServer::set_status(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

void SuiteServer::set_delay_ms(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  delay_ms_ = ms;
}

void SuiteServer::set_cookie(const std::string& cookie) {
  std::lock_guard<std::mutex> lock(mu_);
  cookie_ = cookie;
}

void SuiteServer::set_truncate(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  truncate_ = on;
}

std::vector<Received> SuiteServer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<Received> SuiteServer::received(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Received> out;
  for (const auto& r : received_)
    if (r.path == path) out.push_back(r);
  return out;
}

void SuiteServer::set_forward(const std::string& path, int port, const std::string& target_path) {
  std::lock_guard<std::mutex> lock(mu_);
  forwards_[path] = {port, target_path};
}

void SuiteServer::set_taxpayers(const std::string& path,
                                const std::vector<std::map<std::string, std::string>>& records) {
  std::lock_guard<std::mutex> lock(mu_);
  taxpayers_[path] = records;
}

static std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

static std::string tax_json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

static std::string tax_answer(const std::string& target, const std::vector<std::map<std::string, std::string>>& all) {
  const std::string key = percent_decoded(target.substr(target.rfind('=') + 1));
  const size_t sep = key.find("~~");
  if (sep == std::string::npos) return "__NO_CODE__";
  const std::string swglm = key.substr(0, sep), shxydm = key.substr(sep + 2);
  std::string data;
  for (const auto& rec : all) {
    auto field = [&](const char* name) {
      auto it = rec.find(name);
      return it == rec.end() ? std::string() : it->second;
    };
    const bool hit = !swglm.empty() ? field("swglm") == swglm : !shxydm.empty() && field("shxydm") == shxydm;
    if (!hit) continue;
    std::string obj;
    for (const auto& [k, v] : rec) obj += (obj.empty() ? "" : ",") + tax_json_text(k) + ":" + tax_json_text(v);
    data += (data.empty() ? "{" : ",{") + obj + "}";
  }
  if (data.empty()) return "__NO_CODE__";
  return "{\"msg\":\"1\",\"data\":[" + data + "]}";
}

void SuiteServer::clear_received() {
  std::lock_guard<std::mutex> lock(mu_);
  received_.clear();
}

void SuiteServer::set_pop_messages(const std::string& ids_path, const std::string& bodies_path,
                                   const std::vector<PopMessage>& messages) {
  std::lock_guard<std::mutex> lock(mu_);
  pop_ids_path_ = ids_path;
  pop_bodies_path_ = bodies_path;
  pop_messages_ = messages;
}

std::vector<std::string> SuiteServer::pop_rejections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pop_rejections_;
}

static std::string header_of(const Received& r, const std::string& name) {
  for (const auto& [key, value] : r.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = std::tolower(key[i]) == std::tolower(name[i]);
    if (same) return value;
  }
  return std::string();
}

static std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Called under mu_. The checks are those of the client's requests: a POST
// with the browser-like headers, a compact JSON body of the expected shape.
std::string SuiteServer::pop_answer(const Received& r, int* status) {
  std::string reason;
  if (r.method != "POST") reason = "not a POST";
  else if (header_of(r, "Accept-Encoding") != "gzip, deflate") reason = "Accept-Encoding: " + header_of(r, "Accept-Encoding");
  else if (header_of(r, "Connection") != "Keep-Alive") reason = "Connection: " + header_of(r, "Connection");
  else if (header_of(r, "Content-Type") != "text/html") reason = "Content-Type: " + header_of(r, "Content-Type");
  else if (header_of(r, "User-Agent").empty()) reason = "no User-Agent";
  if (reason.empty() && r.path == pop_ids_path_) {
    // The members in their order, every inner value a string, no blanks between tokens.
    const char* parts[] = {"{\"cert\":{\"name\":\"", "\",\"certsn\":\"", "\",\"certstartdate\":\"",
                           "\",\"certenddate\":\"", "\",\"certou\":\"", "\",\"certs\":\"", "\",\"certl\":\"",
                           "\",\"certalg\":\"", "\",\"certg\":\"", "\",\"cert31\":\"", "\",\"cert1111\":\"",
                           "\",\"cert26\":\"", "\",\"keypidvid\":\"", "\"},\"system\":{\"sysver\":\"",
                           "\",\"systype\":\"", "\",\"iever\":\"", "\"},\"area\":{\"sheng\":\"", "\",\"shi\":\"",
                           "\",\"qu\":\"", "\"},\"zrpver\":\""};
    size_t at = 0;
    for (const char* part : parts) {
      size_t hit = r.body.find(part, at);
      if (hit == std::string::npos || (at == 0 && hit != 0)) {
        reason = std::string("request lacks ") + part;
        break;
      }
      at = hit + std::strlen(part);
    }
    if (reason.empty() && (r.body.size() < 2 || r.body.compare(r.body.size() - 2, 2, "\"}") != 0))
      reason = "request does not end with the version";
  }
  std::vector<std::string> wanted;
  if (reason.empty() && r.path == pop_bodies_path_) {
    const std::string head = "{\"mids\":\"";
    if (r.body.compare(0, head.size(), head) != 0 || r.body.size() < head.size() + 2 ||
        r.body.compare(r.body.size() - 2, 2, "\"}") != 0) {
      reason = "bodies request is not {\"mids\":\"..\"}";
    } else {
      std::string ids = r.body.substr(head.size(), r.body.size() - head.size() - 2);
      size_t start = 0;
      while (start <= ids.size()) {
        size_t amp = ids.find('&', start);
        std::string id = ids.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
          reason = "bad id list " + ids;
          break;
        }
        wanted.push_back(id);
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
  }
  if (!reason.empty()) {
    pop_rejections_.push_back(r.path + ": " + reason);
    *status = 400;
    return "<html><body>bad request</body></html>";
  }
  std::string out;
  if (r.path == pop_ids_path_) {
    out = "{\"mids\":[";
    for (size_t i = 0; i < pop_messages_.size(); ++i)
      out += (i ? ",{\"mid\":" : "{\"mid\":") + json_text(pop_messages_[i].id) + "}";
    return out + "]}";
  }
  out = "{\"msg\":[";
  bool first = true;
  for (const auto& m : pop_messages_) {
    if (std::find(wanted.begin(), wanted.end(), m.id) == wanted.end()) continue;
    out += first ? "{" : ",{";
    first = false;
    out += "\"msgid\":" + json_text(m.id) + ",\"msgtitle\":" + json_text(m.title) +
           ",\"msgContent\":" + json_text(m.content) + ",\"msgUrl\":" + json_text(m.url) + "}";
  }
  return out + "]}";
}

void SuiteServer::set_signing_key(const std::string& pem) {
  std::lock_guard<std::mutex> lock(mu_);
  signing_key_ = pem;
}

void SuiteServer::set_signed_identity(const std::string& path, const std::string& name, const std::string& version) {
  std::lock_guard<std::mutex> lock(mu_);
  signed_identities_[path] = {name, version};
}

bool SuiteServer::listed_identity(const std::string& path, std::string* name, std::string* version) {
  std::vector<std::string> texts;
  for (const auto& v : versions_) texts.push_back(v.second);
  for (const auto& a : answers_) texts.push_back(a.second.first);
  if (!dir_.empty())
    for (int type = 0; type < 16; ++type)
      texts.push_back(read_all(dir_ + "/versions/" + std::to_string(type) + ".json"));
  Json::CharReaderBuilder builder;
  for (const auto& text : texts) {
    if (text.empty() || (text[0] != '{' && text[0] != '[')) continue;
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errors)) continue;
    const Json::Value* e = find_entry(root, path);
    if (!e) continue;
    const Json::Value& opr = (*e)["verUpdOpr"];
    *name = opr.isString() && !opr.asString().empty() ? opr.asString() : (*e)["verName"].asString();
    *version = (*e)["verVersion"].asString();
    return true;
  }
  return false;
}

std::string SuiteServer::answer_for(const Received& r, int* status) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string kSig = ".sig";
  if (!signing_key_.empty() && r.method == "GET" && r.path.size() > kSig.size() &&
      r.path.compare(r.path.size() - kSig.size(), kSig.size(), kSig) == 0 && answers_.find(r.path) == answers_.end()) {
    Received package = r;
    package.path.resize(r.path.size() - kSig.size());
    int package_status = 200;
    const std::string bytes = plain_answer(package, &package_status);
    std::string name, version;
    auto fixed = signed_identities_.find(package.path);
    if (fixed != signed_identities_.end()) {
      name = fixed->second.first;
      version = fixed->second.second;
    }
    if (package_status == 200 && (fixed != signed_identities_.end() || listed_identity(package.path, &name, &version)))
      return sign_bytes(signing_key_, manifest(name, version, bytes));
    *status = 404;
    return "<html><body>404 not found</body></html>";
  }
  return plain_answer(r, status);
}

std::string SuiteServer::plain_answer(const Received& r, int* status) {
  if (!pop_ids_path_.empty() && (r.path == pop_ids_path_ || r.path == pop_bodies_path_)) return pop_answer(r, status);
  auto it = answers_.find(r.path);
  if (it != answers_.end()) {
    *status = it->second.second;
    return it->second.first;
  }
  auto tax = taxpayers_.find(r.path);
  if (tax != taxpayers_.end()) return tax_answer(r.target, tax->second);
  if (r.path == "/vane/QueryVer.asp") {
    auto t = r.params.find("VerType");
    int type = t == r.params.end() ? -1 : std::atoi(t->second.c_str());
    auto v = versions_.find(type);
    if (v != versions_.end()) return v->second;
    std::string f = dir_.empty() ? "" : read_all(dir_ + "/versions/" + std::to_string(type) + ".json");
    if (!f.empty()) return f;
    return "{}";
  }
  if (r.path == "/vane/QueryCert.asp") {
    char buf[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);  // std::localtime shares one result between threads
    auto ext = r.params.find("ext");
    if (ext != r.params.end() && ext->second == "time") {
      // The server's clock as the clients read it: 14 digits, local time.
      std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
      return buf;
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
  }
  if ((r.path.rfind("/files/", 0) == 0 || r.path.rfind("/help/", 0) == 0) && r.path.find("..") == std::string::npos &&
      !dir_.empty()) {
    std::string f = read_all(dir_ + r.path);
    if (!f.empty()) return f;
  }
  if (r.method == "POST") return "ok";
  *status = 404;
  return "<html><body>404 not found</body></html>";
}

}  // namespace peers
