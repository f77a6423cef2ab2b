// A service with a software key plugged, served on a real socket.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <winsock2.h>

#include <memory>

#include "HttpServer.h"
#include "KeyList.h"
#include "ThirdInterface.h"
#include "kova_test/support.h"
#include "loopback.h"
#include "software_keys.h"


// One request over a real socket; the parsed JSON reply.
inline Json::Value call(u_short port, const std::string& body) {
  SOCKET s = ConnectLoopback(port);
  std::string req = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  send(s, req.data(), static_cast<int>(req.size()), 0);
  std::string buf;
  char tmp[65536];
  for (;;) {
    size_t sep = buf.find("\r\n\r\n");
    if (sep != std::string::npos) {
      size_t len = std::stoul(buf.substr(buf.find("Content-Length: ") + 16));
      if (buf.size() >= sep + 4 + len) {
        buf = buf.substr(sep + 4, len);
        break;
      }
    }
    int n = recv(s, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    buf.append(tmp, static_cast<size_t>(n));
  }
  closesocket(s);
  Json::Value v;
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  r->parse(buf.data(), buf.data() + buf.size(), &v, nullptr);
  return v;
}

class KeyOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    softtoken({"register-all", kova_test::stage_dir()});
    softtoken({"create", "K1", "--user-pin", "111111", "--retries", "6"});
    softtoken({"container", "K1", "SM2_C", "--type", "sm2"});
    softtoken({"issue", "K1", "SM2_C", "--subject", "CN=Li,O=Org,C=CN"});
    softtoken({"plug", "K1"});
    std::vector<RegwinEntry> rows;
    ReadRegwinXml(host::to_bytes(host::windows_path(kova_test::stage_dir() + "/Solvara/config/regwin.xml")), rows);
    keys_.SetRegwin(rows);
    dispatcher_.SetKeyList(&keys_);
    dispatcher_.SetProgramDir(host::to_bytes(host::windows_path(kova_test::root())));
    server_ = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher_);
      if (!s->Start()) s.reset();
      return s;
    });
    ASSERT_TRUE(server_);
  }
  u_short port() const { return server_->Port(); }

  CKeyList keys_;
  CThirdInterface dispatcher_;
  std::unique_ptr<CHttpServer> server_;
};
