// A service with a software key plugged, served on a real socket.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>
#include <winsock2.h>

#include <memory>

#include "HttpServer.h"
#include "PortChoice.h"
#include "KeyList.h"
#include "ThirdInterface.h"
#include "kova_test/support.h"
#include "loopback.h"
#include "software_keys.h"


// One request over a real socket; the parsed JSON reply.
inline Json::Value call(u_short port, const std::string& body) {
  std::string buf = BodyOf(Post(port, body));
  Json::Value v;
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  r->parse(buf.data(), buf.data() + buf.size(), &v, nullptr);
  return v;
}

class KeyOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineWithSm2Key();
    std::vector<RegwinEntry> rows;
    ReadRegwinXml(host::to_bytes(host::windows_path(kova_test::stage_dir() + "/Solvara/config/regwin.xml")), rows);
    keys_.SetRegwin(rows);
    dispatcher_.SetKeyList(&keys_);
    dispatcher_.SetProgramDir(host::to_bytes(host::windows_path(kova_test::root())));
    StartService();
  }
  void TearDown() override { server_.reset(); }
  // Starts the service (again) with settings_, on a port of its own.
  void StartService() {
    server_.reset();
    server_ = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher_, settings_);
      if (!s->Start()) s.reset();
      return s;
    });
    ASSERT_TRUE(server_);
  }
  // Sets a variable of the environment (null: removes it) while no thread of
  // the service runs, then starts the service again: setenv may move the
  // table that another thread's getenv is reading (the test clock's scale).
  void SetEnv(const char* name, const char* value) {
    server_.reset();
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    StartService();
  }
  u_short port() const { return server_->Port(); }

  CKeyList keys_;
  CThirdInterface dispatcher_;
  solvara::ServerSettings settings_;
  std::unique_ptr<CHttpServer> server_;
};
