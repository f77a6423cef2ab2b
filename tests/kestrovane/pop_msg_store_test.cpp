// The pushed messages' store and its file, the push thread's count and the
// home page's notice marks, without a window or a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PopMsgStore.h"
#include "kova_test/support.h"

namespace {

PopMsgInfo Msg(const std::string& id, const std::string& title, const std::string& read = "") {
  PopMsgInfo m;
  m.msgId = id;
  m.msgTitle = title;
  m.msgReadTime = read;
  return m;
}

std::string Ids(const std::vector<PopMsgInfo>& msgs) {
  std::string out;
  for (const auto& m : msgs) out += m.msgId + "=" + m.msgTitle + (m.msgReadTime.empty() ? "" : "*") + " ";
  return out;
}

TEST(PopMsgStore, AnUpdateReplacesEveryMessageOfItsIdOrAddsItLastAndTheFileHoldsTheList) {
  const struct {
    const char* what;
    std::vector<PopMsgInfo> held;
    PopMsgInfo update;
    const char* after;
  } cases[] = {
      {"into none", {}, Msg("1", "a"), "1=a "},
      {"a new id goes last", {Msg("1", "a"), Msg("2", "b")}, Msg("3", "c"), "1=a 2=b 3=c "},
      {"a read mark in place", {Msg("1", "a"), Msg("2", "b")}, Msg("1", "a", "2026-12-18"), "1=a* 2=b "},
      {"both of a doubled id", {Msg("7", "x"), Msg("2", "b"), Msg("7", "y")}, Msg("7", "z"), "7=z 2=b 7=z "},
      {"ids are compared whole", {Msg("10", "a")}, Msg("1", "b"), "10=a 1=b "},
  };
  const std::string path = kova_test::root() + "/popMsgList.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kova::PopMsgStore store;
    store.Set(c.held);
    EXPECT_EQ(store.Update(c.update, path), 0);
    EXPECT_EQ(Ids(store.All()), c.after);
    EXPECT_EQ(Ids(kova::ReadPopMsgList(path)), c.after);
  }
}

TEST(PopMsgStore, TheFileKeepsEveryFieldAsTextInUtf8AndAFailedWriteKeepsTheMessage) {
  const std::string path = kova_test::root() + "/popMsgList.xml";
  PopMsgInfo m;
  m.msgId = "42";
  m.msgPopTime = "2026-12-18 03:00:00";
  m.msgTitle = "\xCD\xA8\xD6\xAA <b>&amp;";  // "通知" in GBK, then markup that must stay text
  m.msgContent = "a\"b'c</msg><msg>";
  m.msgUrl = "http://x/?a=1&b=2";
  m.msgReadTime = "";
  kova::PopMsgStore store;
  ASSERT_EQ(store.Update(m, path), 0);
  const std::string raw = kova_test::read_file(path);
  EXPECT_NE(raw.find("\xE9\x80\x9A\xE7\x9F\xA5"), std::string::npos) << raw;  // "通知" in UTF-8
  EXPECT_EQ(raw.find("<b>"), std::string::npos) << raw;
  const std::vector<PopMsgInfo> back = kova::ReadPopMsgList(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].msgId, m.msgId);
  EXPECT_EQ(back[0].msgPopTime, m.msgPopTime);
  EXPECT_EQ(back[0].msgTitle, m.msgTitle);
  EXPECT_EQ(back[0].msgContent, m.msgContent);
  EXPECT_EQ(back[0].msgUrl, m.msgUrl);
  EXPECT_TRUE(store.AnyUnread());

  // A load adds the file's messages behind those held; a missing file adds none.
  kova::PopMsgStore loaded;
  loaded.Set({Msg("1", "a", "t")});
  EXPECT_FALSE(loaded.AnyUnread());
  loaded.Load(path);
  loaded.Load(kova_test::root() + "/missing.xml");
  EXPECT_EQ(Ids(loaded.All()), "1=a* 42=" + m.msgTitle + " ");
  EXPECT_TRUE(loaded.AnyUnread());

  EXPECT_EQ(loaded.Update(Msg("5", "e"), kova_test::root() + "/no/such/folder.xml"), -1);
  EXPECT_EQ(loaded.All().size(), 3u);
}

TEST(PushTimer, AQueryIsDueWhenTheCountReachesTheIntervalAndAChangeCountsAgain) {
  // One step a second: the interval as it stands then, and whether a query was made.
  const struct {
    const char* what;
    std::vector<int> intervals;
    const char* due;
  } cases[] = {
      {"every third second", {3, 3, 3, 3, 3, 3, 3}, "...x..x"},
      {"shortened at the second step", {5, 2, 2, 2, 2, 2}, "...x.x"},
      {"lengthened before it was due", {2, 4, 4, 4, 4, 4, 4}, ".....x."},
      {"changed right after a query", {2, 2, 2, 3, 3, 3, 3}, "..x...x"},
      {"changed at the step it was due", {2, 2, 3, 3, 3, 3}, ".....x"},
      {"none", {0, 0, 0}, "xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kova::PushTimer timer(c.intervals.front());
    std::string due;
    for (int interval : c.intervals) {
      due += timer.Begin(interval).due ? 'x' : '.';
      timer.Tick();
    }
    EXPECT_EQ(due, c.due);
  }
  kova::PushTimer timer(120);
  EXPECT_FALSE(timer.Begin(120).restarted);
  EXPECT_EQ(timer.Tick(), 1);
  EXPECT_TRUE(timer.Begin(30).restarted);
  EXPECT_EQ(timer.Tick(), 1);
  EXPECT_EQ(timer.Tick(), 2);

  const int modes[][2] = {{0, 120}, {1, 30}, {2, 7200}, {3, 120}, {-1, 120}};
  for (const auto& m : modes) EXPECT_EQ(kova::PushIntervalForMode(m[0]), m[1]) << m[0];
}

TEST(NoticeMarks, TheRenewalNoticeStandsForBothMarksUntilItsPageWasSeen) {
  const struct {
    bool ready, unread, has_notice;
    kova::NoticeMarks marks;
  } cases[] = {
      {false, false, true, {true, false, false}}, {false, true, true, {true, false, false}},
      {true, false, true, {false, false, true}},  {true, true, true, {false, true, false}},
      {false, true, false, {false, true, false}}, {false, false, false, {false, false, true}},
  };
  for (const auto& c : cases) {
    const kova::NoticeMarks m = kova::NoticeMarksFor(c.ready, c.unread, c.has_notice);
    EXPECT_EQ(m.notice, c.marks.notice) << c.ready << c.unread << c.has_notice;
    EXPECT_EQ(m.unread_mark, c.marks.unread_mark) << c.ready << c.unread << c.has_notice;
    EXPECT_EQ(m.read_mark, c.marks.read_mark) << c.ready << c.unread << c.has_notice;
  }
}

}  // namespace
