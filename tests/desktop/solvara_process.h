// Solvara.exe of the stage as a program of its own beside a desktop test:
// started with the test's environment (the accessibility bridge on where the
// test asks), ended when the test ends, and asked as a page asks, by curl.
#pragma once

#include <json/json.h>
#include <stdlib.h>

#include <string>

#include "host/extras.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "program_folder.h"

namespace desktop_test {
class SolvaraProcess {
 public:
  explicit SolvaraProcess(bool accessible = false) {
    const std::wstring exe = host::windows_path(kova_test::stage_dir() + "/Solvara/Solvara.exe");
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Only the child gets the bridge; this process keeps it off.
    if (accessible) unsetenv("NO_AT_BRIDGE");
    started_ = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (accessible) setenv("NO_AT_BRIDGE", "1", 1);
    if (!started_) return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    DWORD port = 0;
    if (kes_test::WaitUntil([&] { return (port = kes_test::PublishedPort()) != 0; }))
      url_ = "http://127.0.0.1:" + std::to_string(port) + "/caclient";
  }
  ~SolvaraProcess() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  SolvaraProcess(const SolvaraProcess&) = delete;
  SolvaraProcess& operator=(const SolvaraProcess&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pid_; }
  // Empty while no port was published.
  const std::string& url() const { return url_; }
  Json::Value Post(const std::string& body) const {
    std::string reply;
    kova_test::run({"/usr/bin/curl", "-s", "--max-time", "90", "-X", "POST", "--data", body, url_}, &reply);
    Json::Value v;
    Json::Reader().parse(reply, v);
    return v;
  }
  // The CertID of the first certificate of the user list; empty when none.
  std::string FirstCertId() const {
    const std::string users = Post(R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    const size_t at = users.find("||");
    return at == std::string::npos ? std::string() : users.substr(at + 2, users.find("&&&", at) - at - 2);
  }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::string url_;
};
}  // namespace desktop_test
