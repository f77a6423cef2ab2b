// Per-thread window queues: posts, blocking sends, nested modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/extras.h"
#include "host/ui.h"
#include "test_window.h"

namespace {

struct Payload {
  std::wstring text;
  int n;
};

TEST(WindowQueue, WorkerPostsPayloadThatTheHandlerFrees) {
  std::vector<std::wstring> got;
  HWND h = wt::make(L"QueuePayload", L"main", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 100) {
      std::unique_ptr<Payload> p(reinterpret_cast<Payload*>(l));  // the receiver frees it
      got.push_back(p->text + L"#" + std::to_wstring(p->n) + L"/" + std::to_wstring(w));
      if (got.size() == 3) PostQuitMessage(0);
      return 1;
    }
    return wt::kDefault;
  });
  ASSERT_NE(h, nullptr);
  std::thread worker([h] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageW(h, WM_USER + 100, i, reinterpret_cast<LPARAM>(new Payload{L"证书", i})));
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(got, (std::vector<std::wstring>{L"证书#0/0", L"证书#1/1", L"证书#2/2"}));
  DestroyWindow(h);
}

TEST(WindowQueue, SendMessageBlocksUntilTheOwnerThreadHandledIt) {
  DWORD owner_tid = GetCurrentThreadId();
  DWORD handled_on = 0;
  HWND h = wt::make(L"QueueSend", L"", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      handled_on = GetCurrentThreadId();
      return static_cast<LRESULT>(w * 10 + l);
    }
    return wt::kDefault;
  });
  // Same thread: the procedure runs at once.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 2), 12);
  std::atomic<LRESULT> result{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    result = SendMessageW(h, WM_USER + 1, 4, 2);
    done = true;
    PostMessageW(h, WM_NULL, 0, 0);
  });
  EXPECT_TRUE(host::run_loop_until([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(handled_on, owner_tid);
  DestroyWindow(h);
  // A window that is gone answers nothing.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageW(h, WM_USER + 1, 0, 0));
}

TEST(WindowQueue, TwoThreadsSendingToEachOtherDoNotLockUp) {
  std::promise<HWND> made;
  std::atomic<bool> stop{false};
  HWND main_wnd = wt::make(L"QueueMutualMain", L"", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    return m == WM_USER + 2 ? 7 : wt::kDefault;
  });
  std::thread worker([&] {
    HWND own = wt::make(L"QueueMutualWorker", L"", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      // Sent from the main thread; calls back into it while it waits.
      if (m == WM_USER + 3) return SendMessageW(main_wnd, WM_USER + 2, 0, 0) + 1;
      return wt::kDefault;
    });
    made.set_value(own);
    host::run_loop_until([&] { return stop.load(); });
    DestroyWindow(own);
  });
  const HWND worker_wnd = made.get_future().get();
  EXPECT_EQ(SendMessageW(worker_wnd, WM_USER + 3, 0, 0), 8);
  stop = true;
  PostMessageW(worker_wnd, WM_NULL, 0, 0);
  worker.join();
  DestroyWindow(main_wnd);
}

TEST(WindowQueue, ModalLoopInsideAHandlerKeepsDispatchingAndNests) {
  std::vector<int> order;
  bool inner_done = false, outer_done = false;
  HWND h = nullptr;
  h = wt::make(L"QueueModal", L"", [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER + 5) return wt::kDefault;
    order.push_back(static_cast<int>(w));
    if (w == 1) {  // opens the outer "dialog"
      host::run_loop_until([&] { return outer_done; });
      order.push_back(100);
    } else if (w == 2) {  // a second dialog while the first is open
      host::run_loop_until([&] { return inner_done; });
      order.push_back(200);
    } else if (w == 3) {
      inner_done = true;
    } else if (w == 4) {
      outer_done = true;
    } else if (w == 5) {
      PostQuitMessage(9);
    }
    return 0;
  });
  std::thread worker([h] {
    for (WPARAM i = 1; i <= 5; ++i) PostMessageW(h, WM_USER + 5, i, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 200, 4, 100, 5}));
  DestroyWindow(h);
}

TEST(WindowQueue, QuitInsideAModalLoopEndsTheOuterLoopToo) {
  HWND h = wt::make(L"QueueModalQuit", L"", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER + 6) {
      PostQuitMessage(4);
      EXPECT_FALSE(host::run_loop_until([] { return false; }));
      return 0;
    }
    return wt::kDefault;
  });
  PostMessageW(h, WM_USER + 6, 0, 0);
  MSG msg;
  int loops = 0;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    DispatchMessageW(&msg);
    ++loops;
  }
  EXPECT_EQ(msg.wParam, 4u);
  DestroyWindow(h);
}

TEST(WindowQueue, TimersFireUntilKilled) {
  int ticks = 0;
  HWND h = wt::make(L"QueueTimer", L"", [&](HWND hw, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER && w == 77 && ++ticks == 3) {
      EXPECT_TRUE(KillTimer(hw, 77));
      PostMessageW(hw, WM_USER, 0, 0);
    }
    if (m == WM_USER) PostQuitMessage(0);
    return wt::kDefault;
  });
  ASSERT_NE(SetTimer(h, 77, 10, nullptr), 0u);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(KillTimer(h, 77));
  DestroyWindow(h);
}

TEST(WindowQueue, FindTitlesAndRefusals) {
  HWND h = wt::make(L"QueueFindClass", L"柯斯翎 Main", [](HWND, UINT, WPARAM, LPARAM) { return wt::kDefault; });
  EXPECT_EQ(FindWindowW(nullptr, L"柯斯翎 main"), h);  // titles compare without case
  EXPECT_EQ(FindWindowW(L"queuefindclass", nullptr), h);
  EXPECT_EQ(FindWindowW(L"QueueFindClass", L"other"), nullptr);
  wchar_t buf[4];
  EXPECT_EQ(GetWindowTextW(h, buf, 4), 3);  // truncated, terminated
  EXPECT_EQ(std::wstring(buf), L"柯斯翎");
  EXPECT_TRUE(SetWindowTextW(h, L"新"));
  EXPECT_EQ(FindWindowW(nullptr, L"新"), h);
  // WM_COPYDATA carries a pointer that would not outlive the call.
  COPYDATASTRUCT cds{0, 0, nullptr};
  EXPECT_FALSE(PostMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowW(nullptr, L"新"), nullptr);
}

}  // namespace

// A message box takes its owner's input while it is up, and gives it back.
TEST(WindowQueue, MessageBoxDisablesItsOwnerWhileUp) {
  HWND owner = wt::make(L"BoxOwner", L"owner", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return -12345; });
  ASSERT_TRUE(owner);
  std::atomic<int> enabled_while_up{-1};
  std::thread user([&] {
    auto box = host::ui::wait_for(host::ui::Kind::Box, L"a question");
    if (!box) return;
    enabled_while_up = IsWindowEnabled(owner) ? 1 : 0;
    box->click(L"确定");
  });
  EXPECT_EQ(MessageBoxW(owner, L"a question", L"box", MB_OK), IDOK);
  user.join();
  EXPECT_EQ(enabled_while_up, 0);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}
