// The pushed messages kept on this machine: the list the message page and
// the toasts read and mark, and its file (conf\popMsgList.xml); the push
// thread's timing; what the home page's notice labels show.
#pragma once

#include <string>
#include <vector>

#include "JsonReply.h"
#include "annotated_mutex.h"

namespace kova {

// The list and its file behind one lock: the toasts' thread and the window's
// thread both mark messages, and the file must always hold the list as it
// last stood, so it is written under the lock that changed the list.
class PopMsgStore {
 public:
  PopMsgStore() = default;
  PopMsgStore(const PopMsgStore&) = delete;
  PopMsgStore& operator=(const PopMsgStore&) = delete;

  // Adds the messages of the file at `path` (ANSI) behind those held; a
  // missing or unreadable file adds none.
  void Load(const std::string& path);
  // Stores `msg` in place of every message with its id (or as a new one at
  // the end) and rewrites the file at `path`: 0, or -1 when the file could
  // not be written (the list keeps the message all the same).
  int Update(const PopMsgInfo& msg, const std::string& path);
  std::vector<PopMsgInfo> All() const;
  void Set(const std::vector<PopMsgInfo>& msgs);
  // True when a held message was never read.
  bool AnyUnread() const;

 private:
  mutable Mutex mu_;
  std::vector<PopMsgInfo> msgs_ GUARDED_BY(mu_);
};

// The messages of a list file, in its order; none when it cannot be read.
std::vector<PopMsgInfo> ReadPopMsgList(const std::string& path);
// Writes the whole list: 0, or -1 when the file cannot be written or does
// not read back as a document.
int WritePopMsgList(const std::string& path, const std::vector<PopMsgInfo>& msgs);

// Seconds between message queries in a push mode: 1 after a key arrived,
// 2 after a query was made, any other the start's.
int PushIntervalForMode(int mode);

// The push thread's count of seconds: a query is due once the count reaches
// the interval; a changed interval starts the count again.
class PushTimer {
 public:
  explicit PushTimer(int interval) : interval_(interval) {}
  struct Step {
    bool restarted = false;  // the interval changed since the last step
    bool due = false;        // a query is to be made now
  };
  // The start of a second of the loop, with the interval as it stands now.
  Step Begin(int interval);
  // The second's end: the count after it.
  int Tick() { return ++ticks_; }

 private:
  int interval_;
  int ticks_ = 0;
};

// What the home page's notice labels show ("lab_HaveNewNotice",
// "lab_HaveNewPopMsg", "lab_HaveNewPopMsg2"). The renewal notice stands in
// for both marks until its page was seen; a skin without it shows the marks.
struct NoticeMarks {
  bool notice = false;
  bool unread_mark = false;
  bool read_mark = false;
};
NoticeMarks NoticeMarksFor(bool change_cert_ready, bool any_unread, bool has_notice_label);

}  // namespace kova
