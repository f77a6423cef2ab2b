// A fake of the suite's server on 127.0.0.1 for the tests: version lists,
// downloads, server time and reports, answered from fixtures, with switches
// for the failures the clients handle, and a record of what it received.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace peers {

struct Received {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One pop-up message of the authority, as the bodies service sends it.
struct PopMessage {
  std::string id, title, content, url;  // UTF-8
};

class SuiteServer {
 public:
  // Fixtures: "<dir>/versions/<VerType>.json" answers vane/QueryVer.asp,
  // "<dir>/files/<name>" answers /files/<name> (and "<dir>/help/<name>" /help/<name>). An empty dir serves only what is
  // set.
  explicit SuiteServer(const std::string& fixture_dir = "");
  ~SuiteServer();
  SuiteServer(const SuiteServer&) = delete;
  SuiteServer& operator=(const SuiteServer&) = delete;

  int port() const { return port_; }
  std::string host_port() const;  // "127.0.0.1:<port>"

  // Answers for a path (exact, without query), in place of the fixtures.
  void set_answer(const std::string& path, const std::string& body, int status = 200);
  void set_version_list(int ver_type, const std::string& json);

  // Failure switches, for every request from now on.
  void set_status(int status);          // 0: normal
  void set_delay_ms(int ms);            // answer only after this long
  void set_truncate(bool on);           // promise the whole body, send half, close
  void set_cookie(const std::string& cookie);  // a Set-Cookie header on every answer

  // Requests for `path` (without query) are passed on to the server at
  // 127.0.0.1:`port` under `target_path`, and its answer is returned as it
  // came: the registration service behind the suite's renewal address. The
  // server time ("?ext=time") is still answered here.
  void set_forward(const std::string& path, int port, const std::string& target_path);

  // The pop-up message services at the two paths the client's service map
  // names: the id query answers {"mids":[{"mid":..}]} for every message, the
  // bodies query the requested messages. Requests whose headers or JSON are
  // not what the client sends are refused with 400 and their reason kept.
  void set_pop_messages(const std::string& ids_path, const std::string& bodies_path,
                        const std::vector<PopMessage>& messages);
  std::vector<std::string> pop_rejections() const;

  // The tax data service under `path`: a lookup's target ends in the query
  // key after its last "=" ("<swglm>~~" or "~~<shxydm>", percent-escaped);
  // the answer is {"msg":"1","data":[...]} with every record whose "swglm" or
  // "shxydm" is the key's code, or "__NO_CODE__" when none is. Records are
  // the six texts of a taxpayer by their JSON keys, UTF-8.
  void set_taxpayers(const std::string& path, const std::vector<std::map<std::string, std::string>>& records);

  // Every GET of "<path>.sig" (unless answered by set_answer) is answered with
  // the signature a package publisher makes with this private key (PEM;
  // Ed25519, or SM2 with SM3, DER) over the package's manifest: the name and
  // version of the entry of the served version lists whose "verUrl" ends in
  // <path> (its "verUpdOpr" when that is set, else its "verName") and the
  // SHA-256 of what "<path>" answers. No such entry: no signature. Empty: no
  // signatures at all.
  void set_signing_key(const std::string& pem);
  // "<path>.sig" signs `name` and `version` whatever the lists say: a package
  // its publisher signed as one thing, offered by the list as another.
  void set_signed_identity(const std::string& path, const std::string& name, const std::string& version);

  std::vector<Received> received() const;
  // What arrived for one path (without query), oldest first.
  std::vector<Received> received(const std::string& path) const;
  void clear_received();

 private:
  std::string answer_for(const Received& r, int* status);
  std::string plain_answer(const Received& r, int* status);  // mu_ held
  std::string signing_key_;
  std::map<std::string, std::pair<std::string, std::string>> signed_identities_;
  // The name and version the served lists give the package at `path` (mu_ held).
  bool listed_identity(const std::string& path, std::string* name, std::string* version);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string dir_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::pair<std::string, int>> answers_;
  std::map<int, std::string> versions_;
  int status_ = 0, delay_ms_ = 0;
  bool truncate_ = false;
  std::string cookie_;
  std::vector<Received> received_;
  std::map<std::string, std::pair<int, std::string>> forwards_;
  std::map<std::string, std::vector<std::map<std::string, std::string>>> taxpayers_;
  std::string pop_ids_path_, pop_bodies_path_;
  std::vector<PopMessage> pop_messages_;
  std::vector<std::string> pop_rejections_;
  std::string pop_answer(const Received& r, int* status);
};

}  // namespace peers
