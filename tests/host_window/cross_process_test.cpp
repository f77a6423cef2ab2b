// Window messages between processes: finding, posting, WM_COPYDATA, pointers kept in, close.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "host/extras.h"
#include "kova_test/child.h"
#include "kova_test/support.h"
#include "test_window.h"

namespace {

// Runs window_peer and waits (bounded) until its window can be found.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer is built beside this test program.
    std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "window_peer").string();
    peer_ = std::thread([this, peer] { status_ = kova_test::run({peer}); });
    kova_test::wait_until([&] { return (peer_wnd_ = FindWindowW(nullptr, L"柯斯翎")) != nullptr; });
    ASSERT_NE(peer_wnd_, nullptr);
  }
  void TearDown() override {
    if (peer_wnd_) PostMessageW(peer_wnd_, WM_CLOSE, 0, 0);
    peer_.join();
  }
  HWND peer_wnd_ = nullptr;
  int status_ = -1;
  std::thread peer_;
};

TEST_F(PeerTest, SecondProgramFindsTheWindowByTitleAndPostsTheWakeUp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(peer_wnd_, &pid);
  EXPECT_NE(pid, GetCurrentProcessId());
  EXPECT_TRUE(IsWindow(peer_wnd_));
  EXPECT_EQ(FindWindowW(L"kovapeer", nullptr), peer_wnd_);

  WPARAM count = 0;
  LPARAM sum = 0;
  HWND me = wt::make(L"KovaTester", L"tester", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 246) {
      count = w;
      sum = l;
      PostQuitMessage(0);
    }
    if (m == WM_TIMER) PostQuitMessage(1);  // no answer: give up
    return wt::kDefault;
  });
  SetTimer(me, 1, 20000, nullptr);
  ASSERT_TRUE(PostMessageW(peer_wnd_, WM_USER + 10, 30, 12));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(sum, 42);

  // The endpoint is private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((kova_test::root() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string sock = kova_test::root() + "/run/win-" + std::to_string(GetCurrentProcessId()) + ".sock";
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  DestroyWindow(me);
}

TEST_F(PeerTest, CopyDataRoundTripWhileTheSenderWaits) {
  std::string echoed;
  ULONG_PTR tag = 0;
  HWND me = wt::make(L"KovaTester", L"tester", [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_COPYDATA) {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
      echoed.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      tag = cds->dwData;
      return 1;
    }
    return wt::kDefault;
  });
  std::string json = "{\"method\":\"税号\"}";
  COPYDATASTRUCT cds{41, static_cast<DWORD>(json.size()), json.data()};
  // The peer's handler sends its answer back before it returns.
  LRESULT r = SendMessageW(peer_wnd_, WM_COPYDATA, reinterpret_cast<WPARAM>(me), reinterpret_cast<LPARAM>(&cds));
  EXPECT_EQ(r, static_cast<LRESULT>(json.size()));
  EXPECT_EQ(echoed, "echo:" + json);
  EXPECT_EQ(tag, 42u);
  DestroyWindow(me);
}

TEST_F(PeerTest, PointerMessagesNeverLeaveTheProcess) {
  int payload = 5;
  for (UINT m : {WM_USER + 100u, WM_USER + 205u, WM_USER + 240u, static_cast<UINT>(WM_SETTEXT)}) {
    SCOPED_TRACE(m);
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(peer_wnd_, m, 0, reinterpret_cast<LPARAM>(&payload)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_EQ(SendMessageW(peer_wnd_, m, 0, reinterpret_cast<LPARAM>(&payload)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(host::cross_process_kind(WM_USER + 10), host::CrossKind::Scalar);
  EXPECT_EQ(host::cross_process_kind(WM_COPYDATA), host::CrossKind::CopyData);
}

TEST_F(PeerTest, CloseEndsThePeerAndItsWindowIsGone) {
  ASSERT_TRUE(PostMessageW(peer_wnd_, WM_CLOSE, 0, 0));
  HWND gone = peer_wnd_;
  peer_wnd_ = nullptr;
  peer_.join();
  peer_ = std::thread([] {});
  EXPECT_EQ(status_, 3);
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessageW(gone, WM_USER + 10, 0, 0));
  EXPECT_EQ(FindWindowW(nullptr, L"柯斯翎"), nullptr);
}

// A process of another user has its window endpoint in the same run folder
// (one it may write in): the peer check keeps its window out of reach, so
// nothing of this user is sent to it.
TEST(OtherUsersPeer, ItsWindowIsNotFound) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const std::string run = host::run_dir();
  ASSERT_EQ(chmod(kova_test::root().c_str(), 0711), 0);
  ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
  const std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "window_peer").string();
  kova_test::Child other({peer, "--user", "65534"});
  ASSERT_TRUE(other.started());
  const std::string sock = run + "/win-" + std::to_string(other.pid()) + ".sock";
  // Until it listens: a connection of this (privileged) process goes through.
  auto listening = [&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  };
  ASSERT_TRUE(kova_test::wait_until(listening, 20000));
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(FindWindowW(nullptr, L"柯斯翎"), nullptr);
  EXPECT_EQ(FindWindowW(L"KovaPeer", nullptr), nullptr);
}

}  // namespace

// Killed programs leave their endpoints behind; the next program to start
// clears them away, and keeps the endpoint of one that still runs.
TEST(LeftOverEndpoints, AreRemovedAtTheNextStartAndLiveOnesStay) {
  const std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "window_peer").string();
  const std::string run = kova_test::root() + "/run";
  auto endpoint = [&](pid_t pid) { return run + "/win-" + std::to_string(pid) + ".sock"; };
  auto endpoints = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(run)) names.insert(e.path().filename().string());
    return names;
  };
  auto start = [&](kova_test::Child& c) {
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(kova_test::wait_until([&] { return std::filesystem::exists(endpoint(c.pid())); }));
  };
  kova_test::Child live({peer});
  start(live);
  // Twenty at once, each of them live while the others start, then killed.
  std::vector<std::unique_ptr<kova_test::Child>> killed;
  for (int i = 0; i < 20; ++i) {
    killed.push_back(std::make_unique<kova_test::Child>(std::vector<std::string>{peer}));
    start(*killed.back());
  }
  for (auto& k : killed) k->kill_now();
  EXPECT_GE(endpoints().size(), 42u);
  kova_test::Child next({peer});
  start(next);
  const std::set<std::string> expected = {
      "win-" + std::to_string(live.pid()) + ".sock", "win-" + std::to_string(live.pid()) + ".lock",
      "win-" + std::to_string(next.pid()) + ".sock", "win-" + std::to_string(next.pid()) + ".lock"};
  std::set<std::string> left;
  for (const auto& n : endpoints())
    if (n.rfind("win-", 0) == 0) left.insert(n);
  EXPECT_EQ(left, expected);
  // The live one still answers.
  HWND h = nullptr;
  kova_test::wait_until([&] { return (h = FindWindowW(L"KovaPeer", nullptr)) != nullptr; });
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsWindow(h));
}

// A program that ends cleanly takes its endpoint (socket and lock) with it:
// the run folder keeps nothing of it for the next program to clear away.
TEST(OwnEndpoint, IsRemovedAtACleanExit) {
  const std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "window_peer").string();
  const std::string run = kova_test::root() + "/run";
  kova_test::Child c({peer});
  ASSERT_TRUE(c.started());
  const std::string sock = run + "/win-" + std::to_string(c.pid()) + ".sock";
  const std::string lock = run + "/win-" + std::to_string(c.pid()) + ".lock";
  ASSERT_TRUE(kova_test::wait_until([&] { return std::filesystem::exists(sock); }));
  EXPECT_TRUE(std::filesystem::exists(lock));
  HWND h = nullptr;
  ASSERT_TRUE(kova_test::wait_until([&] { return (h = FindWindowW(L"KovaPeer", nullptr)) != nullptr; }));
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
  EXPECT_EQ(c.wait_exit(), 3);
  EXPECT_FALSE(std::filesystem::exists(sock));
  EXPECT_FALSE(std::filesystem::exists(lock));
}
