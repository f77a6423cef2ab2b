// The main window in this process and the outside tax-service program as a
// process of its own (fake-tonghe), which owns a window and speaks the JSON
// protocol over WM_COPYDATA.
#pragma once

#include "daily_fixture.h"
// After the main window's header.
#include "kova_test/child.h"

namespace bridge_test {
using namespace daily_test;

constexpr char kTaxPath[] = "/tax/QueryCode.asp";

struct PeerRun {
  int exit = -1;
  std::vector<std::string> replies;  // as received, UTF-8
  std::vector<std::string> sent;     // "<result> <error>" of each send
  std::string all;
};

class Bridge : public DailyWork {
 protected:
  // Runs the outside program to its end: it owns the window `title`.
  PeerRun Peer(const std::string& title, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {kova_test::tools_dir() + "/fake-tonghe", title};
    argv.insert(argv.end(), steps.begin(), steps.end());
    kova_test::Child child(argv);
    PeerRun run;
    std::string line;
    while (child.read_line(&line)) {
      run.all += line + "\n";
      if (line.rfind("reply ", 0) == 0) run.replies.push_back(line.substr(6));
      if (line.rfind("sent ", 0) == 0) run.sent.push_back(line.substr(5));
    }
    run.exit = child.wait_exit();
    return run;
  }
  // The services of the taxpayer lookup and of the outside renewals.
  void BridgeServices(const std::string& extra = "") {
    Services(std::string("<service name=\"QueryCodeUrl\"><type>remote</type><url>") + kTaxPath +
             "?code=</url></service>"
             "<service name=\"TongheCertDelay\"><type>remote</type><url>/tonghe/delay.asp</url></service>"
             "<service name=\"TongheCertUpdate\"><type>remote</type><url>/tonghe/update.asp?a=1</url></service>" +
             extra);
  }
  void ShowLogSetting(bool on) {
    kova_test::write_file(dir_ + "/conf/ExCfg.ini", std::string("[ShowLog]\r\nISSHOWLOG=") + (on ? "true" : "false") +
                                                        "\r\n[SolvaraLog]\r\nISSOLVARALOG=false\r\n");
  }
};

// A request of the protocol: {"title":..,"type":..,"content":{..}}.
inline std::string Request(const std::string& title, const std::string& type, const std::string& content) {
  return "send:{\"title\":\"" + title + "\",\"type\":\"" + type + "\",\"content\":" + content + "}";
}

}  // namespace bridge_test
