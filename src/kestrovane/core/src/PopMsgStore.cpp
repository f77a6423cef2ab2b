#include "PopMsgStore.h"

#include <tinyxml.h>

#include <cstdio>

#include "CUser.h"
#include "xml_file.h"

namespace kova {
namespace {
// The first element of that name in `e` or below it, depth first.
const TiXmlElement* FindNode(const TiXmlElement* e, const char* name) {
  if (!e) return nullptr;
  if (e->ValueStr() == name) return e;
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (const TiXmlElement* hit = FindNode(c, name)) return hit;
  return nullptr;
}

std::string NodeText(const TiXmlElement* msg, const char* name) {
  const TiXmlElement* e = FindNode(msg, name);
  return e && e->GetText() ? CUser().Utf8ToAnsi(e->GetText()) : std::string();
}
}  // namespace

std::vector<PopMsgInfo> ReadPopMsgList(const std::string& path) {
  std::vector<PopMsgInfo> msgs;
  TiXmlDocument doc;
  if (!load_xml(doc, path) || !doc.RootElement()) return msgs;
  for (const TiXmlElement* m = doc.RootElement()->FirstChildElement(); m; m = m->NextSiblingElement()) {
    PopMsgInfo info;
    info.msgId = NodeText(m, "msgId");
    info.msgPopTime = NodeText(m, "msgPopTime");
    info.msgTitle = NodeText(m, "msgTitle");
    info.msgContent = NodeText(m, "msgContent");
    info.msgUrl = NodeText(m, "msgUrl");
    info.msgReadTime = NodeText(m, "msgReadTime");
    msgs.push_back(info);
  }
  return msgs;
}

int WritePopMsgList(const std::string& path, const std::vector<PopMsgInfo>& msgs) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
  auto* root = new TiXmlElement("MsgList");
  doc.LinkEndChild(root);
  for (const auto& m : msgs) {
    auto* e = new TiXmlElement("msg");
    const std::pair<const char*, const std::string*> fields[] = {
        {"msgId", &m.msgId},           {"msgPopTime", &m.msgPopTime}, {"msgTitle", &m.msgTitle},
        {"msgContent", &m.msgContent}, {"msgUrl", &m.msgUrl},         {"msgReadTime", &m.msgReadTime}};
    for (const auto& [name, value] : fields) {
      auto* f = new TiXmlElement(name);
      // Texts from the server stay text: TinyXML escapes them.
      f->LinkEndChild(new TiXmlText(CUser().AnsiToUtf8(*value)));
      e->LinkEndChild(f);
    }
    root->LinkEndChild(e);
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  const std::string& text = printer.Str();
  FILE* f = nullptr;
  if (fopen_s(&f, path.c_str(), "wb") != 0 || !f) return -1;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written) return -1;
  TiXmlDocument back;
  return load_xml(back, path) && back.RootElement() ? 0 : -1;
}

void PopMsgStore::Load(const std::string& path) {
  const std::vector<PopMsgInfo> msgs = ReadPopMsgList(path);
  MutexLock lock(mu_);
  msgs_.insert(msgs_.end(), msgs.begin(), msgs.end());
}

int PopMsgStore::Update(const PopMsgInfo& msg, const std::string& path) {
  // Two marks at once are stored one after the other, and an older list
  // never overwrites a newer one.
  MutexLock lock(mu_);
  bool found = false;
  for (auto& m : msgs_)
    if (m.msgId == msg.msgId) {
      m = msg;
      found = true;
    }
  if (!found) msgs_.push_back(msg);
  return WritePopMsgList(path, msgs_);
}

std::vector<PopMsgInfo> PopMsgStore::All() const {
  MutexLock lock(mu_);
  return msgs_;
}

void PopMsgStore::Set(const std::vector<PopMsgInfo>& msgs) {
  MutexLock lock(mu_);
  msgs_ = msgs;
}

bool PopMsgStore::AnyUnread() const {
  MutexLock lock(mu_);
  for (const auto& m : msgs_)
    if (m.msgReadTime.empty()) return true;
  return false;
}

int PushIntervalForMode(int mode) { return mode == 1 ? 30 : mode == 2 ? 7200 : 120; }

PushTimer::Step PushTimer::Begin(int interval) {
  Step step;
  if (interval != interval_) {
    step.restarted = true;
    ticks_ = 0;
    interval_ = interval;
  }
  if (ticks_ >= interval_) {
    step.due = true;
    ticks_ = 0;
  }
  return step;
}

NoticeMarks NoticeMarksFor(bool change_cert_ready, bool any_unread, bool has_notice_label) {
  NoticeMarks marks;
  if (has_notice_label && !change_cert_ready) {
    marks.notice = true;
    return marks;
  }
  marks.unread_mark = any_unread;
  marks.read_mark = !any_unread;
  return marks;
}

}  // namespace kova
