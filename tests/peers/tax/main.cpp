// fake-tax PORT_FILE: the taxpayer-registration service on 127.0.0.1, for the
// tests. A lookup is a POST whose URL ends in the escaped code text; the
// answer is the JSON of the taxpayer on record, or what the test asked for.
//
//   POST <any path>          a lookup
//   POST /_control/record    the taxpayer on record (a JSON object)
//   POST /_control/replies   one answer a line, for the next lookups in turn:
//                            json:TEXT | raw:TEXT (both sent as they are) | truncate | default
//   GET  /_control/received  what it got, a JSON array of {target, body}
#include <httplib.h>
#include <json/json.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {
std::mutex g_mu;
std::deque<std::string> g_modes;
Json::Value g_record;
Json::Value g_received(Json::arrayValue);
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-tax PORT_FILE\n");
    return 2;
  }
  g_record["nsrmc"] = "测试单位";
  g_record["shxydm"] = "91110000000000000X";
  g_record["djxh"] = "10011100000000000001";
  g_record["zgswjg"] = "13100000000";
  g_record["swglm"] = "110000000000001";
  g_record["nsfwjg"] = "13100000000";
  httplib::Server svr;
  svr.Post("/_control/record", [](const httplib::Request& req, httplib::Response& res) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    std::lock_guard<std::mutex> l(g_mu);
    if (r->parse(req.body.data(), req.body.data() + req.body.size(), &v, &errors)) g_record = v;
    res.set_content("ok", "text/plain");
  });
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
  svr.Post(".*", [](const httplib::Request& req, httplib::Response& res) {
    std::string mode = "default";
    Json::Value answer(Json::objectValue);
    {
      std::lock_guard<std::mutex> l(g_mu);
      if (!g_modes.empty()) {
        mode = g_modes.front();
        g_modes.pop_front();
      }
      Json::Value got;
      got["target"] = req.target;
      got["body"] = req.body;
      g_received.append(got);
      answer["msg"] = "1";
      answer["data"] = Json::Value(Json::arrayValue);
      answer["data"].append(g_record);
    }
    if (mode.rfind("json:", 0) == 0 || mode.rfind("raw:", 0) == 0) {
      res.set_content(mode.substr(mode.find(':') + 1), "text/plain");
    } else if (mode == "truncate") {
      res.set_content_provider(
          4096, "text/plain",
          [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("{\"m", 3);
            return false;
          },
          nullptr);
    } else {
      res.set_content(Json::FastWriter().write(answer), "application/json");
    }
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::ofstream(argv[1]) << port << "\n";
  svr.listen_after_bind();
  return 0;
}
