// The worker side of the outside-program bridge: one request worker with a
// bounded queue, one reply sender with a bounded queue and at most one
// renewal thread. The request worker is the main window's copy-data thread;
// it joins the other two before it ends, so the teardown's join of that one
// thread covers all of them.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>

#include "annotated_mutex.h"

class CMainWnd;

namespace tonghe {

// Requests larger than this are not read: the protocol's texts are a few
// hundred bytes, and a request waits in memory until its turn.
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr size_t kMaxQueuedRequests = 16;
constexpr size_t kMaxQueuedReplies = 64;
// A hung outside window holds a reply this long at most.
constexpr UINT kReplyTimeoutMs = 10000;

// One member of a reply object; `raw` values are JSON text already.
struct ReplyMember {
  std::string name;
  std::string value;  // UTF-8
  bool raw = false;
};
// The object on one line, members in the given order, every plain value a
// JSON string written by the JSON writer (so a value cannot end its string).
std::string ReplyObject(const std::initializer_list<ReplyMember>& members);
std::string Utf8(const std::wstring& text);

}  // namespace tonghe

class CTongheBridge {
 public:
  explicit CTongheBridge(CMainWnd* owner);
  ~CTongheBridge();
  CTongheBridge(const CTongheBridge&) = delete;
  CTongheBridge& operator=(const CTongheBridge&) = delete;

  // On the window's thread. False when the queue is full.
  bool PushRequest(std::string text);
  bool PushReply(std::string text);
  // The request worker's body; returns once the stop request came and the
  // renewal and reply threads have ended.
  void Run();
  // Starts the renewal thread with `body`; false when one still runs.
  bool StartRenewal(std::function<void()> body);

 private:
  static DWORD WINAPI ReplyThreadProc(LPVOID param);
  static DWORD WINAPI RenewalThreadProc(LPVOID param);
  void ReplyLoop();

  CMainWnd* m_owner;
  HANDLE m_hRequests = nullptr;  // auto-reset: a request was queued
  HANDLE m_hReplies = nullptr;   // auto-reset: a reply was queued
  HANDLE m_hReplyStop = nullptr;
  HANDLE m_hReplyThread = nullptr;
  HANDLE m_hRenewalThread = nullptr;
  mutable kova::Mutex m_mu;
  std::deque<std::string> m_requests GUARDED_BY(m_mu);
  std::deque<std::string> m_replies GUARDED_BY(m_mu);
  std::function<void()> m_renewal;
};
