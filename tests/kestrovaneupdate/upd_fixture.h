// A program folder on the case's machine root ("C:\Program Files\Kova") with
// the upgrade programs and what they read, packages as real zip files, digests
// from the openssl command, and the main program's log.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>
#include <minizip/zip.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScrambledConfig.h"
#include "kova_test/support.h"

namespace upd_test {
namespace fs = std::filesystem;

inline std::string folder() { return kova_test::root() + "/drive_c/Program Files/Kova"; }
inline std::wstring folder_windows() { return L"C:\\Program Files\\Kova\\"; }

inline std::string install(const std::string& from, const std::string& name) {
  const std::string to = folder() + "/" + name;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}
inline std::string install_stage(const std::string& name) { return install(kova_test::stage_dir() + "/" + name, name); }
inline std::string fake_main() { return kova_test::build_dir() + "/tests/upd_fake_main"; }
inline std::string tool(const std::string& version_id) { return std::string(UPD_TOOLS) + "/" + version_id + "/Tool.dll"; }

// What the programs read beside them: the suite version, the server, the URL list.
inline void write_conf(const std::string& host_port, const std::string& version = "1.0.0.1") {
  std::string major, minor, build, priv;
  std::istringstream parts(version);
  std::getline(parts, major, '.');
  std::getline(parts, minor, '.');
  std::getline(parts, build, '.');
  std::getline(parts, priv, '.');
  kova_test::write_file(folder() + "/conf/version.ini", "[versioninfo]\r\nMajorVersion=" + major +
                                                            "\r\nMinorVersion=" + minor + "\r\nBuild=" + build +
                                                            "\r\nPrivateNumber=" + priv + "\r\n");
  const size_t colon = host_port.rfind(':');
  kova_test::write_file(folder() + "/conf/ServCfg.dll", "[ServInfo1]\r\nADDRESS=" + host_port.substr(0, colon) +
                                                            "\r\nPORT=" + host_port.substr(colon + 1) + "\r\n");
  std::string plain =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<urls>\n<url name=\"Other\"><path>/x</path></url>\n"
      "<url name=\"UpdateUrl\"><path>/vane/KestrovaneVer.asp?ver=</path></url>\n</urls>\n";
  for (auto& c : plain) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  kova_test::write_file(folder() + "/conf/data/urlConfig.dax", plain);
}

inline void install_skins() {
  for (const char* f : {"UpdateMain.xml", "UpdateNotify.xml", "UpdateDownload.xml", "UpdateSuccess.xml",
                        "Update_Tray.xml"})
    install(kova_test::stage_dir() + "/skin/kova/" + f, std::string("skin/kova/") + f);
}

// A zip file of (entry name, bytes), entries in order.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = kova_test::root() + "/package-" + std::to_string(entries.size()) + ".zip";
  fs::remove(path);
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
  std::string bytes = kova_test::read_file(path);
  fs::remove(path);
  return bytes;
}

// The MD5 of the bytes as the openssl command prints it.
inline std::string md5_hex(const std::string& bytes) {
  const std::string path = kova_test::root() + "/md5-input";
  kova_test::write_file(path, bytes);
  std::string out;
  kova_test::run({"/usr/bin/openssl", "dgst", "-md5", "-r", path}, &out);
  fs::remove(path);
  return out.substr(0, 32);
}

inline std::vector<std::string> main_log() {
  std::vector<std::string> lines;
  std::ifstream in(kova_test::root() + "/main.log");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}
inline int count_lines(const std::string& prefix) {
  int n = 0;
  for (const auto& l : main_log())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

inline bool wait_until(const std::function<bool()>& done, int ms = 30000) {
  return kova_test::wait_until(done, ms, 20);
}

// A program of the program folder, started there as the user would; ended when the case lets go.
class Program {
 public:
  Program(const std::string& path, std::vector<std::wstring> args) {
    args.insert(args.begin(), host::from_utf8(fs::path(path).filename().string()));
    h_ = host::spawn_process(path, args, fs::path(path).parent_path().string());
  }
  ~Program() {
    if (!h_) return;
    TerminateProcess(h_, 1);
    wait(5000);
    CloseHandle(h_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return h_ != nullptr; }
  // Real milliseconds, whatever the test clock of the programs.
  long wait(DWORD ms = 30000) {
    if (!h_ || !upd_test::wait_until([this] { return WaitForSingleObject(h_, 0) == WAIT_OBJECT_0; },
                                     static_cast<int>(ms)))
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(h_, &code);
    return static_cast<long>(code);
  }
  bool running() { return h_ && WaitForSingleObject(h_, 0) == WAIT_TIMEOUT; }
  DWORD pid() const { return h_ ? GetProcessId(h_) : 0; }

 private:
  HANDLE h_ = nullptr;
};

// The answers of the person at the screen, for the programs the case starts.
inline void script(const std::vector<std::string>& rules) {
  std::string text;
  for (const auto& r : rules) text += r + "\n";
  const std::string path = kova_test::root() + "/ui-script.txt";
  kova_test::write_file(path, text);
  setenv("KOVA_UI_SCRIPT", path.c_str(), 1);
}

inline void kill_all(const std::wstring& exe) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (exe != e.szExeFile) continue;
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, e.th32ProcessID)) {
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }
  CloseHandle(snap);
}
}  // namespace upd_test
