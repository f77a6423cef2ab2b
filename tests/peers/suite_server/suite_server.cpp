#include "suite_server.h"

#include <httplib.h>

#include <chrono>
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

void SuiteServer::clear_received() {
  std::lock_guard<std::mutex> lock(mu_);
  received_.clear();
}

std::string SuiteServer::answer_for(const Received& r, int* status) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = answers_.find(r.path);
  if (it != answers_.end()) {
    *status = it->second.second;
    return it->second.first;
  }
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
    auto ext = r.params.find("ext");
    if (ext != r.params.end() && ext->second == "time") {
      // The server's clock as the clients read it: 14 digits, local time.
      std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", std::localtime(&now));
      return buf;
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return buf;
  }
  if (r.path.rfind("/files/", 0) == 0 && r.path.find("..") == std::string::npos && !dir_.empty()) {
    std::string f = read_all(dir_ + r.path);
    if (!f.empty()) return f;
  }
  if (r.method == "POST") return "ok";
  *status = 404;
  return "<html><body>404 not found</body></html>";
}

}  // namespace peers
