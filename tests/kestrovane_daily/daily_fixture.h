// The main window in this process over a program folder on a fresh machine
// root, with the suite's server faked on loopback, helper programs that
// record their starts, and the test clock running fast.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "KovaLogging.h"
#include "ScrambledConfig.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "program_folder.h"
#include "suite_server.h"

namespace daily_test {
using namespace kes_test;

// Until the rules are used up and no dialog that matches is open: the dialog
// a click opened has been answered (a click returns once its dialog is up).
// A closing dialog is gone from the open list only once its result is
// recorded, so the history can be read next.
inline bool Answered(host::ui::ScriptedResponder& user, const std::wstring& pattern) {
  return kova_test::wait_until(
      [&] {
        if (user.rules_left() != 0) return false;
        for (const auto& s : host::ui::open_surfaces())
          if (s->kind() == host::ui::Kind::Dialog && s->matches(pattern)) return false;
        return true;
      },
      20000);
}

constexpr char kReportPath[] = "/Vaen_New/ClientReport.asp";

// The report text a POST carried, decoded from its form ("" when none).
inline std::string ReportText(const peers::Received& r) {
  auto it = r.params.find("clientInfo");
  return it == r.params.end() ? std::string() : it->second;
}

inline Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) return Json::Value();
  return v;
}

class DailyWork : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVA_TIME_SCALE", "20", 1);
    kova_test::init_machine();
    user_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::clear_history();
    host::ui::set_responder(user_);
  }
  void TearDown() override {
    Stop();
    host::ui::set_responder(nullptr);
    unsetenv("KOVA_TIME_SCALE");
  }
  void Folder(std::vector<std::string> leave_out = {}) {
    FolderOptions o;
    o.solvara = false;
    o.leave_out = std::move(leave_out);
    dir_ = MakeProgramFolder(o);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    SetCurrentDirectoryW(host::windows_path(dir_).c_str());
    log_ = kova_test::root() + "/kova" + std::to_string(++logs_) + ".log";
    const std::string conf = kova_test::root() + "/logger.conf";
    kova_test::write_file(conf, "* GLOBAL:\n  FORMAT = \"%level %msg\"\n  FILENAME = \"" +
                                    host::to_bytes(host::windows_path(log_)) +
                                    "\"\n  TO_FILE = true\n  TO_STANDARD_OUTPUT = false\n  LOG_FLUSH_THRESHOLD = 1\n");
    ASSERT_TRUE(kova::logging::ConfigureFromFile(host::to_bytes(host::windows_path(conf))));
    // The helper programs the server thread starts: each records its start.
    for (const char* name : {"CipherDesk.exe", "Warden.exe", "KestrovaneUpdate.exe"}) {
      const std::string path = dir_ + "/" + name;
      kova_test::write_file(path, std::string("#!/bin/sh\necho \"") + name + " $*\" >> \"" + starts_file() + "\"\n");
      fs::permissions(path, fs::perms::owner_all);
    }
  }
  std::string starts_file() const { return kova_test::root() + "/starts.log"; }
  // conf\ServCfg.dll with one section per server, in order.
  void Servers(const std::vector<std::pair<int, std::string>>& servers) {
    std::string text;
    int i = 0;
    for (const auto& [port, name] : servers)
      text += "[ServInfo" + std::to_string(++i) + "]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(port) +
              "\r\nNAME=" + name + "\r\n";
    kova_test::write_file(dir_ + "/conf/ServCfg.dll", text);
  }
  // conf\data\urlConfig.dax, scrambled as installed.
  void Services(const std::string& extra = "") {
    const std::string plain =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><services>"
        "<service name=\"QueryCert\"><type>remote</type><url>/vane/QueryCert.asp</url></service>"
        "<service name=\"ClientReport\"><type>remote</type><url>/Vaen_New/ClientReport.asp</url></service>" +
        extra + "</services>";
    std::string scrambled;
    for (char c : plain) scrambled += static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
    kova_test::write_file(dir_ + "/conf/data/urlConfig.dax", scrambled);
  }
  void Start() {
    ended_ = false;
    std::promise<HWND> created;
    ui_ = std::thread([this, &created] {
      auto* wnd = new CMainWnd;
      wnd_ = wnd;
      if (before_create_) before_create_(wnd);
      HWND h = wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
      created.set_value(h);
      if (h) wnd->RunModal(false);
      delete wnd;
      wnd_ = nullptr;
      ended_ = true;
    });
    hwnd_ = created.get_future().get();
    ASSERT_NE(hwnd_, nullptr);
  }
  void Stop() {
    if (!ui_.joinable()) return;
    if (hwnd_ && IsWindow(hwnd_)) PostMessageW(hwnd_, WM_CLOSE, 8, 0);
    ui_.join();
    hwnd_ = nullptr;
  }
  std::string Log() { return kova_test::read_file(log_); }
  // Waits until the certificate page has drawn a row for every certificate
  // of its list, so that none is left in the queue of a closing window.
  bool CertRowsShown(int timeout_ms = 30000) {
    return kova_test::wait_until(
        [&] {
          size_t shown = 0;
          host::call_on_window_thread(hwnd_, [&] {
            auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"cert_list_tab"));
            shown = list ? static_cast<size_t>(list->GetCount()) : 0;
          });
          return shown == wnd_.load()->CertPage().CopyCertList().size();
        },
        timeout_ms);
  }

  std::shared_ptr<host::ui::ScriptedResponder> user_;
  std::string dir_, log_;
  int logs_ = 0;
  std::thread ui_;
  std::atomic<CMainWnd*> wnd_{nullptr};
  HWND hwnd_ = nullptr;
  std::atomic<bool> ended_{false};
  // Runs on the user-interface thread between construction and creation.
  std::function<void(CMainWnd*)> before_create_;
};

}  // namespace daily_test
