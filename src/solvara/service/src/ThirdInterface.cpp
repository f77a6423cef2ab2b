#include "ThirdInterface.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <heapapi.h>

#include "Base64.h"
#include <memory>

#include "CUser.h"
#include "CaughtFailure.h"
#include "CertUtil.h"
#include "HttpServer.h"
#include "KeyList.h"
#include "KeyProbe.h"
#include "KovaMessages.h"
#include "PinDlg.h"
#include "RequestFraming.h"
#include "RequestJson.h"
#include "RequestLog.h"
#include "ServiceLog.h"
#include "SignComponent.h"

int g_nDialogFlow = 0;

namespace {
// Lays a value out as jsoncpp's stream writer does with three blanks of
// indentation, bytes above 127 as they are and no comments, byte for byte,
// but into one string: the library's writer goes through an ostream and a
// string per member and per array element, which cost more than the rest
// of a small reply.
class StyledText {
 public:
  explicit StyledText(std::string* out) : out_(out) {}
  void Write(const Json::Value& v) { Value(v); }

 private:
  static constexpr char kIndent[] = "   ";
  static constexpr size_t kIndentSize = sizeof kIndent - 1;
  // An array whose one-line form would be this long or longer, or have as
  // many elements as a third of it, takes a line per element.
  static constexpr size_t kRightMargin = 74;
  static constexpr size_t kLongValue = 64 * 1024;

  // A line break and the indentation before what comes next, unless the
  // last thing written already ended in them.
  void Indent() {
    if (!indented_) {
      out_->push_back('\n');
      out_->append(indent_);
    }
  }
  void Open(char c) {
    Indent();
    out_->push_back(c);
    indented_ = false;
    indent_.append(kIndent, kIndentSize);
  }
  void Close(char c) {
    indent_.resize(indent_.size() - kIndentSize);
    Indent();
    out_->push_back(c);
    indented_ = false;
  }

  void Quoted(const char* s, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    // A long value (a signed text's Base64) grows the reply once, with room
    // for the members behind it, rather than at each doubling.
    if (n > kLongValue && out_->capacity() - out_->size() < n + 2) out_->reserve(out_->size() + n + n / 8 + kLongValue);
    out_->push_back('"');
    const char* run = s;
    const char* end = s + n;
    for (const char* p = s; p != end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_->append(run, p - run);
      run = p + 1;
      switch (c) {
        case '"': out_->append("\\\""); break;
        case '\\': out_->append("\\\\"); break;
        case '\b': out_->append("\\b"); break;
        case '\f': out_->append("\\f"); break;
        case '\n': out_->append("\\n"); break;
        case '\r': out_->append("\\r"); break;
        case '\t': out_->append("\\t"); break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_->append(u, sizeof u);
        }
      }
    }
    out_->append(run, end - run);
    out_->push_back('"');
  }

  template <typename T>
  void Integer(T n) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out_->append(digits, r.ptr - digits);
  }

  void Value(const Json::Value& v) {
    switch (v.type()) {
      case Json::nullValue: out_->append("null"); break;
      case Json::intValue: Integer(v.asLargestInt()); break;
      case Json::uintValue: Integer(v.asLargestUInt()); break;
      case Json::realValue: out_->append(Json::valueToString(v.asDouble())); break;
      case Json::booleanValue: out_->append(v.asBool() ? "true" : "false"); break;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (v.getString(&begin, &end)) Quoted(begin, end - begin);
        break;
      }
      case Json::arrayValue: Array(v); break;
      case Json::objectValue: Object(v); break;
    }
  }

  void Object(const Json::Value& v) {
    if (v.empty()) {
      out_->append("{}");
      return;
    }
    Open('{');
    for (auto it = v.begin(); it != v.end();) {
      Indent();
      const char* name_end = nullptr;
      const char* name = it.memberName(&name_end);
      Quoted(name, name_end - name);
      // The name counts as the line's start: a container as its value
      // begins on a line of its own.
      indented_ = false;
      out_->append(" : ");
      Value(*it);
      if (++it != v.end()) out_->push_back(',');
    }
    Close('}');
  }

  static bool HasComment(const Json::Value& v) {
    return v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
           v.hasComment(Json::commentAfter);
  }

  void Array(const Json::Value& v) {
    const Json::ArrayIndex size = v.size();
    if (size == 0) {
      out_->append("[]");
      return;
    }
    bool multiline = size * 3 >= kRightMargin;
    for (Json::ArrayIndex i = 0; i < size && !multiline; ++i) {
      const Json::Value& child = v[i];
      multiline = (child.isArray() || child.isObject()) && !child.empty();
    }
    if (!multiline) {
      // Every element is a scalar or empty: written on one line, and taken
      // back if that line turns out too long.
      const size_t start = out_->size();
      out_->append("[ ");
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) out_->append(", ");
        const Json::Value& child = v[i];
        if (HasComment(child)) multiline = true;
        Value(child);
      }
      out_->append(" ]");
      if (!multiline && out_->size() - start < kRightMargin) return;
      out_->resize(start);
    }
    Open('[');
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      Indent();
      indented_ = true;
      Value(v[i]);
      indented_ = false;
      if (i + 1 < size) out_->push_back(',');
    }
    Close(']');
  }

  std::string* out_;
  std::string indent_;
  // Whether the text so far ends in a line's indentation (or is empty).
  bool indented_ = true;
};
}  // namespace

std::string StyledJson(const Json::Value& value) {
  std::string text;
  text.reserve(256);
  StyledText(&text).Write(value);
  text.push_back('\n');
  return text;
}

const std::vector<CThirdInterface::Operation>& CThirdInterface::Operations() {
  using T = CThirdInterface;
  static const std::vector<Operation> kOperations = {
      {"SOF_SetServer", &T::OnSetServer},
      {"SetServer", &T::OnSetServer},
      {"login", &T::OnLogin},
      {"loginWithSign", &T::OnLogin},
      {"loginbyServer", &T::OnLoginByServer},
      {"SelectCert", &T::OnSelectCert},
      {"SOF_GetVersion", &T::OnGetVersion, true},
      {"GetVersion", &T::OnGetVersion, true},
      {"SOF_SetSignMethod", &T::OnSetSignMethod},
      {"SetSignMethod", &T::OnSetSignMethod},
      {"SOF_GetSignMethod", &T::OnGetSignMethod},
      {"GetSignMethod", &T::OnGetSignMethod},
      {"SOF_SetEncryptMethod", &T::OnSetEncryptMethod},
      {"SetEncryptMethod", &T::OnSetEncryptMethod},
      {"SOF_GetEncryptMethod", &T::OnGetEncryptMethod},
      {"GetEncryptMethod", &T::OnGetEncryptMethod},
      {"SOF_GetUserList", &T::OnGetUserList},
      {"GetUserList", &T::OnGetUserList},
      {"SOF_ExportUserCert", &T::OnExportUserCert},
      {"ExportUserCert", &T::OnExportUserCert},
      {"SOF_Login", &T::OnLoginSD},
      {"LoginSD", &T::OnLoginSD},
      {"SOF_ChangePassWd", &T::OnChangePassWd},
      {"ChangePassWd", &T::OnChangePassWd},
      {"SOF_ExportExChangeUserCert", &T::OnExportExChangeUserCert},
      {"ExportExChangeUserCert", &T::OnExportExChangeUserCert},
      {"SOF_GetCertInfo", &T::OnGetCertInfo},
      {"GetCertInfo", &T::OnGetCertInfo},
      {"SOF_GetCertInfoByOid", &T::OnGetCertInfoByOid},
      {"GetCertInfoByOid", &T::OnGetCertInfoByOid},
      {"SOF_GetUserInfo", &T::OnGetUserInfo},
      {"GetUserInfo", &T::OnGetUserInfo},
      {"SOF_GetCertInfoLoc", &T::OnGetCertInfoLoc},
      {"GetCertInfoLoc", &T::OnGetCertInfoLoc},
      {"SOF_ValidateCert", &T::OnValidateCert},
      {"ValidateCert", &T::OnValidateCert},
      {"SOF_SignData", &T::OnSignData},
      {"SignData", &T::OnSignData},
      {"SOF_VerifySignedData", &T::OnVerifySignedData},
      {"VerifySignedData", &T::OnVerifySignedData},
      {"SOF_SignFile", &T::OnSignFile},
      {"SignFile", &T::OnSignFile},
      {"SOF_VerifySignedFile", &T::OnVerifySignedFile},
      {"VerifySignedFile", &T::OnVerifySignedFile},
      {"SOF_EncryptData", &T::OnEncryptData},
      {"EncryptData", &T::OnEncryptData},
      {"SOF_DecryptData", &T::OnDecryptData},
      {"DecryptData", &T::OnDecryptData},
      {"SOF_EncryptFile", &T::OnEncryptFile},
      {"EncryptFile", &T::OnEncryptFile},
      {"SOF_DecryptFile", &T::OnDecryptFile},
      {"DecryptFile", &T::OnDecryptFile},
      {"SOF_PubKeyEncrypt", &T::OnPubKeyEncrypt},
      {"PubKeyEncrypt", &T::OnPubKeyEncrypt},
      {"SOF_PriKeyDecrypt", &T::OnPriKeyDecrypt},
      {"PriKeyDecrypt", &T::OnPriKeyDecrypt},
      {"SOF_SignDataByP7", &T::OnSignDataByP7},
      {"SignDataByP7", &T::OnSignDataByP7},
      {"SOF_VerifySignedDataByP7", &T::OnVerifySignedDataByP7},
      {"VerifySignedDataByP7", &T::OnVerifySignedDataByP7},
      {"SOF_GetP7SignDataInfo", &T::OnGetP7SignDataInfo},
      {"GetP7SignDataInfo", &T::OnGetP7SignDataInfo},
      {"SOF_SignDataXML", &T::OnSignDataXML},
      {"SignDataXML", &T::OnSignDataXML},
      {"SOF_VerifySignedDataXML", &T::OnVerifySignedDataXML},
      {"VerifySignedDataXML", &T::OnVerifySignedDataXML},
      {"SOF_GetXMLSignatureInfo", &T::OnGetXMLSignatureInfo},
      {"GetXMLSignatureInfo", &T::OnGetXMLSignatureInfo},
      {"SOF_CheckSupport", &T::OnCheckSupport},
      {"CheckSupport", &T::OnCheckSupport},
      {"SOF_GenRandom", &T::OnGenRandom},
      {"GenRandom", &T::OnGenRandom},
      {"SOF_GetInstance", &T::OnGetInstance},
      {"GetInstance", &T::OnGetInstance},
      {"GetDeviceIDList", &T::OnGetDeviceIDList},
  };
  return kOperations;
}

CThirdInterface::CThirdInterface() = default;

int CThirdInterface::ParseRequest(std::string* text, solvara::RequestScan* scan,
                                  const std::vector<std::string>& allowed_hosts, u_short port) {
  int r = solvara::FrameRequest(text->data(), text->size(), scan, allowed_hosts, port);
  if (r != solvara::kFrameComplete) return r;
  const size_t body_at = scan->separator + 4;
  const size_t end = body_at + static_cast<size_t>(scan->length);
  if (scan->has_origin) scan->origin.assign(*text, scan->origin_at, scan->origin_length);
  if (scan->preflight) {
    // Answered by the server itself: the dispatcher's request stays as it was.
    text->erase(0, end);
    return solvara::kFrameComplete;
  }
  if (scan->length > solvara::kKeptRequestBytes) {
    // A large body keeps the buffer it arrived in, head and all: a copy
    // would fault in as many new pages as the body has, and moving it to
    // the buffer's front would go through all of it once more.
    m_strBody.swap(*text);
    text->assign(m_strBody, end, std::string::npos);
    m_strBody.resize(end);
    m_nBodyAt = body_at;
  } else {
    m_strBody.assign(*text, body_at, static_cast<size_t>(scan->length));
    m_nBodyAt = 0;
    text->erase(0, end);
  }
  m_bBodyNotText = false;
  if (!scan->ascii) {
    m_strBody.erase(0, m_nBodyAt);
    m_nBodyAt = 0;
    m_bBodyNotText = !Utf8ToAnsiWhole(m_strBody);
    // Still read as before, so that a request that names no operation is
    // answered as such; one that does is refused (see Dispatch).
    if (m_bBodyNotText) Utf8ToAnsi(m_strBody);
  }
  return solvara::kFrameComplete;
}

const char CThirdInterface::kNotWholeText[] =
    "msg text is not valid UTF-8 or holds characters outside GBK, request not served";

namespace {
// A request is one object of string members. The reader refuses anything
// nested deeper than this, where it would otherwise recurse as deep as the
// sender likes.
constexpr int kMaxJsonDepth = 64;

bool parse_request(std::string_view body, Json::Value* out, solvara::LiftedValues* lifted) {
  return solvara::ParseRequestJson(body, kMaxJsonDepth, out, lifted);
}
}  // namespace

std::string CThirdInterface::RequestOrigin() const {
  return m_pClientContext ? m_pClientContext->Origin() : std::string();
}

int CThirdInterface::Dispatch(CClientContext* context) {
  m_pClientContext = context;
  const bool not_text = m_bBodyNotText;
  m_bBodyNotText = false;
  Json::Value parsed;
  // Long values stay in the body until a handler reads them.
  bool ok = parse_request(Body(), &parsed, &m_lifted);
  if (!ok || parsed.isNull() || !parsed.isObject()) {
    // Not what the handlers read: only its length and a short masked
    // beginning reach the log.
    const std::string shown = solvara::UnparsedBodyForLog(Body());
    SvcLogInfo("The third interface input=%s", shown.c_str());
    SvcLogInfo("input json format is invalid，strBody=%s", shown.c_str());
    m_jsonRequest = Json::Value();
    m_lifted.clear();
    ReplyError("msg format error");
    ReleaseLargeBody();
    return 0;
  }
  m_jsonRequest = std::move(parsed);
  const Json::Value& url = RequestMember("url");
  m_strMethod = url.isString() ? url.asString() : std::string();
  // Found by its name's hash, not compared with every name listed before it.
  static const std::unordered_map<std::string_view, const Operation*> by_name = [] {
    std::unordered_map<std::string_view, const Operation*> names;
    for (const auto& op : Operations()) names.emplace(op.name, &op);
    return names;
  }();
  const auto found = by_name.find(m_strMethod);
  const Operation* named = found == by_name.end() ? nullptr : found->second;
  // One answered at once has its input in its reply's line; any other's
  // input line comes first, before whatever the handler logs.
  if (named && named->answers_at_once && !not_text)
    context->JoinInputLine(solvara::BodyForLog(Body()));
  else
    SvcLogInfo("The third interface input=%s", solvara::BodyForLog(Body()).c_str());
  int result = 0;
  if (named && not_text) {
    // Two texts that differ only where they did not convert would be
    // signed alike: nothing of such a request is served.
    SvcLogInfo("%s refused: its text is not UTF-8 that converts whole", m_strMethod.c_str());
    ReplyError(kNotWholeText);
  } else if (named) {
    if (!named->answers_at_once) {
      // The request's line is in the file before a key, a person or a
      // server may hold it (and the service may be ended meanwhile);
      // replies held for other connections do not wait for it either.
      solvara::FlushLog();
      context->Server()->SendHeldReplies();
    }
    result = (this->*named->handler)();
  }
  if (!named) ReplyError("msg format unknown");
  ReleaseLargeBody();
  return result;
}

void CThirdInterface::ReleaseLargeBody() {
  // Served: a large body and what was read from it are not kept until the next request.
  if (m_strBody.capacity() <= solvara::kKeptRequestBytes) return;
  std::string().swap(m_strBody);
  m_nBodyAt = 0;
  m_jsonRequest = Json::Value();
  m_lifted.clear();
  // The allocator would keep the pages of the copies made from it for the
  // next large request; they go back to the system now.
  HeapCompact(GetProcessHeap(), 0);
}

void CThirdInterface::Refuse(CClientContext* context, const std::string& text) {
  m_pClientContext = context;
  SvcLogError("%s, request not served", text.c_str());
  ReplyError(text);
}

void CThirdInterface::ReplyErrorIfPending(const std::string& text) {
  if (!m_pClientContext) return;
  try {
    ReplyError(text);
  } catch (...) {
    // Not even the error could be sent: the request goes unanswered.
    solvara::LogCaught("request left unanswered, its error reply not sent");
    delete m_pClientContext;
    m_pClientContext = nullptr;
  }
}

bool CThirdInterface::ReplyPinLocked() {
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "-1";
  reply["resultMsg"] = "passWd is error,You have not more chances.";
  return SendReply(StyledJson(reply)) != 0;
}

const char CThirdInterface::kCounterUnsaved[] = "passWd is not verified,the key cannot save its retry counter.";
const char CThirdInterface::kPageCooling[] =
    "key requests of this page are refused for a minute,its PIN entry was cancelled three times.";
const char CThirdInterface::kEntryOpen[] = "a PIN entry for this page is open already.";
const char CThirdInterface::kChangeOnLastTry[] =
    "Change password failed,the key has 1 more chance: the PIN is asked in the PIN dialog first.";
const char CThirdInterface::kLastTryInDialog[] =
    "passWd is not tried,the key has 1 more chance: the PIN is asked in the PIN dialog.";

bool CThirdInterface::ReplyPinAnswer(INT_PTR result) {
  switch (result) {
    case IDOK: return true;
    case CPinDlg::kLocked: ReplyPinLocked(); break;
    case CPinDlg::kUnsaved: ReplyError(kCounterUnsaved); break;
    case CPinDlg::kCooling:
      SvcLogInfo("key request of origin %s refused: its PIN entries were cancelled", RequestOrigin().c_str());
      ReplyError(kPageCooling);
      break;
    case CPinDlg::kOpenAlready:
      SvcLogInfo("key request of origin %s refused: its PIN entry is open", RequestOrigin().c_str());
      ReplyError(kEntryOpen);
      break;
    default: ReplyError("user cancelled");
  }
  return false;
}

bool CThirdInterface::PageCoolingReplied() {
  const std::string origin = RequestOrigin();
  if (origin.empty() || !PinAskGate::Service().Cooling(origin, GetTickCount())) return false;
  ReplyPinAnswer(CPinDlg::kCooling);
  return true;
}

bool CThirdInterface::PageWouldSpendLastTry(CertEntry* e) {
  // A program of this machine (no Origin) keeps the PIN as it always had it.
  if (RequestOrigin().empty()) return false;
  ULONG max_retries = 0, remaining = 0;
  BOOL default_pin = FALSE;
  return e->binding->m_PSKF_GetPINInfo &&
         e->binding->m_PSKF_GetPINInfo(e->hApp, USER_TYPE, &max_retries, &remaining, &default_pin) == 0 &&
         remaining == 1;
}

void CThirdInterface::ReplyError(const std::string& text) {
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "1";
  reply["resultMsg"] = text;
  SendReply(StyledJson(reply));
}

int CThirdInterface::SendReply(const std::string& json) {
  if (!m_pClientContext) return 0;
  std::unique_ptr<CClientContext> context(m_pClientContext);
  m_pClientContext = nullptr;
  context->SendResponse(json);
  return 1;
}

std::string CThirdInterface::Member(const char* name) const {
  if (!m_jsonRequest.isObject()) return {};
  const Json::Value& v = m_jsonRequest[name];
  std::string text;
  if (solvara::LiftedText(v, Body(), m_lifted, &text)) return text;
  return v.isString() ? v.asString() : std::string();
}

Json::Value& CThirdInterface::RequestMember(const char* name) {
  Json::Value& v = m_jsonRequest[name];
  solvara::PutBackLifted(&v, Body(), m_lifted);
  return v;
}

const Json::Value& CThirdInterface::WholeRequest() {
  solvara::PutBackLifted(&m_jsonRequest, Body(), m_lifted);
  m_lifted.clear();
  return m_jsonRequest;
}

int CThirdInterface::OnGetVersion() {
  std::string version = m_config.Get(ConfigPath(), "Common", "version", "", 100);
  if (m_strVersionReply.empty() || version != m_strVersion) {
    Json::Value reply(Json::objectValue);
    reply["puiVersion"] = version;
    reply["resultCode"] = "0";
    m_strVersionReply = StyledJson(reply);
    m_strVersion.swap(version);
  }
  return SendReply(m_strVersionReply) ? 0 : -1;
}

int CThirdInterface::OnSelectCert() {
  g_nDialogFlow = 2;
  CClientContext* context = m_pClientContext;
  // The dialog owns the request from here on and answers it from its thread.
  m_pClientContext = nullptr;
  SendMessageW(context->Server()->Owner(), WM_SOLVARA_SELECT_CERT, reinterpret_cast<WPARAM>(context), 0);
  return 0;
}

namespace {
Json::Value success() {
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "0";
  return reply;
}

std::string format(const char* fmt, int n) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, n);
  return buf;
}
}  // namespace

int CThirdInterface::OnGetUserList() {
  std::string list;
  if (m_pKeys) {
    kova::RecursiveMutexLock g(m_pKeys->Lock());
    m_pKeys->Refresh();
    for (const auto& e : m_pKeys->Certs()) {
      const CertFacts f = CertFactsOf(e.der);
      const std::string& s = f.subject;
      size_t cn = s.find("CN=");
      std::string name = cn == std::string::npos ? s : s.substr(cn + 3, s.find(',', cn) - (cn + 3));
      if (!list.empty()) list += "&&&";
      list += name + "||" + f.serial;
    }
  }
  Json::Value reply = success();
  reply["UserList"] = list;
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::ExportCert(int sign) {
  std::string id = Member("CertID");
  if (m_pKeys) {
    kova::RecursiveMutexLock g(m_pKeys->Lock());
    m_pKeys->Refresh();
    for (const auto& e : m_pKeys->Certs()) {
      if (e.sign != sign || SerialTextOf(e.der) != id) continue;
      Json::Value reply = success();
      reply["UserCert"] = Base64Encode(e.der.data(), e.der.size());
      return SendReply(StyledJson(reply)) ? 0 : -1;
    }
  }
  SvcLogInfo("no find cert by certid=%s", id.c_str());
  ReplyError("no find cert");
  return -1;
}

int CThirdInterface::OnExportUserCert() { return ExportCert(1); }
int CThirdInterface::OnExportExChangeUserCert() { return ExportCert(0); }

CertEntry* CThirdInterface::FindCertLocked(const std::string& serial, std::unique_lock<kova::RecursiveMutex>* lock) {
  if (!m_pKeys) return nullptr;
  *lock = std::unique_lock<kova::RecursiveMutex>(m_pKeys->Lock());
  return m_pKeys->FindCertBySerial(serial, 0);
}

int CThirdInterface::OnLoginSD() {
  if (PageCoolingReplied()) return -1;
  std::string id = Member("CertID");
  std::string pin = Member("PassWd");
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = FindCertLocked(id, &g);
  if (!e) {
    ReplyError("Not find cert");
    return -1;
  }
  if (PageWouldSpendLastTry(e)) {
    // A page never spends the key's last try: the person types it, in the
    // entry that names the page.
    std::fill(pin.begin(), pin.end(), '\0');
    SvcLogInfo("SOF_Login: the key has one try left, the PIN is asked in the PIN dialog");
    g_readUKey = e->binding;
    e->binding->hDev = e->hDev;
    e->binding->hApp = e->hApp;
    CPinDlg entry(nullptr, RequestOrigin());
    const INT_PTR answer = entry.DoModal();
    if (answer == IDOK) return SendReply(StyledJson(success())) ? 0 : -1;
    if (answer == IDCANCEL) {
      ReplyError(kLastTryInDialog);
      return -1;
    }
    ReplyPinAnswer(answer);
    return -1;
  }
  ULONG retries = 0;
  ULONG rv = e->binding->VerifyPin(e->hApp, pin, &retries);
  std::fill(pin.begin(), pin.end(), '\0');
  if (rv == 0) return SendReply(StyledJson(success())) ? 0 : -1;
  // "No more chances" only when the key says the PIN is locked.
  if (e->binding->UserPinLocked(e->hApp, rv)) return ReplyPinLocked() ? 0 : -1;
  // A key that cannot write its counter compared nothing: no PIN was wrong.
  if (rv == SAR_WRITEFILEERR) {
    SkfFailed("SKF_VerifyPIN", rv);
    ReplyError("passWd is not verified,the key cannot save its retry counter.");
    return -1;
  }
  ReplyError(format("passWd is error,You have %d more chances.", static_cast<int>(retries)));
  return -1;
}

int CThirdInterface::OnChangePassWd() {
  std::string id = Member("CertID");
  std::string old_pin = Member("OldPassWd");
  std::string new_pin = Member("NewPassWd");
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = FindCertLocked(id, &g);
  if (!e) {
    ReplyError("no find cert");
    return -1;
  }
  if (PageCoolingReplied()) return -1;
  if (PageWouldSpendLastTry(e)) {
    // The old PIN would spend the key's last try: a person enters it first,
    // in the PIN dialog of a login or a signature.
    std::fill(old_pin.begin(), old_pin.end(), '\0');
    std::fill(new_pin.begin(), new_pin.end(), '\0');
    ReplyError(kChangeOnLastTry);
    return -1;
  }
  ULONG retries = 0;
  ULONG rv = e->binding->m_PSKF_ChangePIN(e->hApp, USER_TYPE, old_pin.c_str(), new_pin.c_str(), &retries);
  std::fill(old_pin.begin(), old_pin.end(), '\0');
  std::fill(new_pin.begin(), new_pin.end(), '\0');
  if (rv == 0) return SendReply(StyledJson(success())) ? 0 : -1;
  SkfFailed("SKF_ChangePIN", rv);
  if (rv == SAR_WRITEFILEERR) {
    ReplyError("Change password failed,the key cannot save its retry counter.");
    return -1;
  }
  ReplyError(format("Change password failed,you have %d more chances.", static_cast<int>(retries)));
  return -1;
}

int CThirdInterface::OnGetDeviceIDList() {
  std::vector<KovaDllEntry> entries;
  if (m_pKeys) {
    kova::RecursiveMutexLock g(m_pKeys->Lock());
    m_pKeys->ReleaseKeys();
    m_pKeys->EnumUsbDevices();
    entries = ProbeKovaDlls(m_strProgramDir + "\\config\\kovadll.xml", m_pKeys->Devices());
  }
  int found_ok = 0, not_found = 0;
  std::string list, errors;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e.found) {
      ++not_found;
      continue;
    }
    if (!e.error.empty()) {
      errors += e.error;
      continue;
    }
    ++found_ok;
    if (!e.device_name.empty()) {
      if (i != 0 && !list.empty()) list += "&&&";
      list += e.device_name;
    }
    if (!e.key_id.empty()) list += "||" + e.key_id;
  }
  if (found_ok == 0 && not_found < static_cast<int>(entries.size())) {
    ReplyError(errors);
    return -1;
  }
  Json::Value reply = success();
  reply["IDList"] = found_ok ? list : std::string();
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::OnLoginByServer() {
  if (!m_bServerSet) {
    SvcLogInfo("Please set the server address first ");
    ReplyError("Please set the server address first ");
    return -1;
  }
  g_nDialogFlow = 0;
  CClientContext* context = m_pClientContext;
  m_pClientContext = nullptr;
  SendMessageW(context->Server()->Owner(), WM_SOLVARA_LOGIN_BY_SERVER, reinterpret_cast<WPARAM>(context), 0);
  return 0;
}

namespace {
std::string name_string(PCCERT_CONTEXT c, DWORD type, DWORD flags, const char* oid) {
  wchar_t buf[3000] = {};  // the answer never passes 2999 characters
  CertGetNameStringW(c, type, flags, const_cast<char*>(oid), buf, 3000);
  CUser u;
  return u.WStrToStr(buf);
}

std::string local_time_text(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &st);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}
}  // namespace

bool CThirdInterface::ReadType(int* type) {
  const Json::Value& t = RequestMember("type");
  // A JSON integer that fits 32 bits; 1.0, "1" and null are refused.
  if ((t.type() != Json::intValue && t.type() != Json::uintValue) || !t.isInt()) return false;
  *type = t.asInt();
  return true;
}

bool CThirdInterface::CertInfoAnswer(PCCERT_CONTEXT c, const CertEntry* entry, int type, std::string* out) {
  CertHolder h;
  h.context = c;
  char subject[500] = {};
  DWORD len = sizeof subject;
  if (GetCertSubjectString(h, subject, &len) != 0) subject[0] = 0;
  const std::string s = subject;
  auto key_only = [&](const std::string& text) {
    if (!entry) return false;
    *out = text;
    return true;
  };
  switch (type) {
    case 1: *out = name_string(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr); return true;
    case 2: {
      char serial[512] = {};
      DWORD n = sizeof serial;
      GetCertSerialHex(h, serial, &n);
      *out = serial;
      return true;
    }
    case 3: *out = name_string(c, CERT_NAME_ATTR_TYPE, 0, "2.5.4.11"); return true;
    case 4: *out = name_string(c, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, "2.5.4.3"); return true;
    case 8:
    case 13:
    case 14: return key_only(entry ? entry->binding->csp_name : "");
    case 9: return key_only(CUser().WStrToStr(L"澜州CA"));
    case 10: return key_only(CUser().WStrToStr(L"单证"));
    case 15: return key_only(entry ? entry->binding->dll_path : "");
    case 16:
    case 17: return key_only(entry ? entry->location : "");
    case 18:
    case 19: return key_only("");
    case 22: return key_only("1.2.86.21.1.1");
    case 30: *out = GetDnComponent(s, "G="); return true;
    case 31: *out = GetDnComponent(s, "OID.2.5.4.31="); return true;
    case 32: *out = GetDnComponent(s, "O="); return true;
    case 33: *out = GetDnComponent(s, "OID.2.5.4.1111="); return true;
    case 34: *out = GetDnComponent(s, "OID.2.5.4.1112="); return true;
    case 35: *out = GetDnComponent(s, "OID.2.5.4.1113="); return true;
    case 36:
      *out = local_time_text(c->pCertInfo->NotBefore) + "||" + local_time_text(c->pCertInfo->NotAfter);
      return true;
    case 999: *out = s; return true;
    default: return false;
  }
}

int CThirdInterface::OnGetUserInfo() {
  int type = 0;
  if (!ReadType(&type)) {
    ReplyError("type format is error");
    return -1;
  }
  std::string id = Member("CertID");
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = nullptr;
  if (m_pKeys) {
    g = std::unique_lock<kova::RecursiveMutex>(m_pKeys->Lock());
    e = m_pKeys->FindCertBySerial(id, 0);
  }
  if (!e) {
    ReplyError("no find cert");
    return -1;
  }
  return ReplyCertInfo(e->der.data(), e->der.size(), e, type);
}

int CThirdInterface::ReplyCertInfo(const BYTE* der, size_t length, const CertEntry* entry, int type) {
  PCCERT_CONTEXT c = nullptr;
  if (length == 0 || ParseCertificate(der, static_cast<DWORD>(length), &c) != 0) {
    ReplyError("cert format is error");
    return -1;
  }
  std::string answer;
  bool known = CertInfoAnswer(c, entry, type, &answer);
  CertFreeCertificateContext(c);
  if (!known) {
    ReplyError("unknown type");
    return -1;
  }
  Json::Value reply = success();
  reply["UserCertInfo"] = answer.substr(0, 2999);
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::OnGetCertInfoLoc() {
  int type = 0;
  if (!ReadType(&type)) {
    ReplyError("type format is error");
    return -1;
  }
  std::string text = Member("Cert");
  std::vector<BYTE> der(text.size() + 1, 0);
  int n = Base64DecodeRaw(der.data(), text.c_str());
  return ReplyCertInfo(der.data(), n > 0 ? static_cast<size_t>(n) : 0, nullptr, type);
}

int CThirdInterface::OnLogin() {
  g_nDialogFlow = 1;
  std::string challenge = MakeRandomDigits();
  g_strSignText.clear();
  g_strSignCert.clear();
  g_strSignCertID.clear();
  SignResult r = CallSignComponent("", challenge, 1);
  Json::Value reply(Json::objectValue);
  if (r.code == 0 && !r.text.empty()) {
    reply["Text"] = g_strSignText;
    reply["SignData"] = r.text;
    reply["Cert"] = g_strSignCert;
    reply["CertID"] = g_strSignCertID;
    reply["resultCode"] = "0";
  } else {
    reply["resultMsg"] = r.text.empty() ? std::string("vomexx error") : r.text;
    reply["resultCode"] = "1";
  }
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::SignWithComponentCert(const std::string& cert, const std::string& data, std::string* signature) {
  std::string utf8 = data;
  AnsiToUtf8(utf8);
  SignResult r = CallSignComponent(cert, utf8, 1);
  if (r.code == 0 && !r.text.empty()) {
    *signature = r.text;
    return 0;
  }
  ReplyError(r.text.empty() ? std::string("vomexx error") : r.text);
  return 1;
}

void WriteSha1DigestInfoPrefix(std::vector<BYTE>* out) {
  static const BYTE kPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  out->insert(out->end(), kPrefix, kPrefix + 15);
}

namespace {
std::string base64_of(const std::vector<BYTE>& bytes) {
  Base64Stream b;
  return b.Encode(bytes.data(), static_cast<int>(bytes.size()));
}
}  // namespace

int KeySign(CertEntry* e, KeyBytes bytes, std::vector<BYTE>* signed_input, std::vector<BYTE>* signature,
            int* rsa_digest) {
  const CertFacts facts = CertFactsOf(e->der);
  const int sm2 = facts.sm2;
  e->binding->sm2 = sm2;
  std::vector<BYTE> digest, input;
  ULONG rv = 0;
  if (sm2) {
    rv = e->binding->DigestSm3WithZ(e->hCon, e->hDev, bytes, SGD_SM3, &digest);
    input = digest;
  } else {
    const int alg = facts.sign_alg;
    if (rsa_digest) *rsa_digest = alg;
    rv = alg == 4 ? e->binding->DigestDataMultiPart(e->hDev, bytes, SGD_SHA256, &digest)
                  : e->binding->DigestData(e->hDev, bytes, alg == 2 ? SGD_SHA1 : SGD_SM3, &digest);
    if (alg == 2) WriteSha1DigestInfoPrefix(&input);
    input.insert(input.end(), digest.begin(), digest.end());
  }
  if (rv != 0) return 1;
  rv = sm2 ? e->binding->EccSign(e->hCon, input, signature) : e->binding->RsaSign(e->hCon, input, signature);
  if (rv != 0) return 2;
  *signed_input = input;
  return 0;
}

int CThirdInterface::SignWithKey(const std::string& serial, const std::string& data, KeySignature* out) {
  // Without a serial the signing component chooses the certificate.
  if (serial.empty()) return SignWithComponentCert("", data, &out->signature);
  // ASCII reads the same in both code pages: a large text is not copied for nothing.
  if (IsAscii(data.data(), data.size())) return SignUtf8WithKey(serial, data, out);
  std::string utf8 = data;
  AnsiToUtf8(utf8);
  return SignUtf8WithKey(serial, utf8, out);
}

int CThirdInterface::SignUtf8WithKey(const std::string& serial, std::string_view utf8, KeySignature* out) {
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = FindCertLocked(serial, &g);
  if (!e) {
    ReplyError("no find cert");
    return 1;
  }
  g_readUKey = e->binding;
  e->binding->hDev = e->hDev;
  e->binding->hApp = e->hApp;
  CPinDlg pin(nullptr, RequestOrigin());
  if (!ReplyPinAnswer(pin.DoModal())) return 1;
  const std::string cert_b64 = Base64Encode(e->der.data(), e->der.size());
  std::vector<BYTE> signed_input, signature;
  int rv = KeySign(e, utf8, &signed_input, &signature, &m_nXmlDigest);
  if (rv == 1) {
    SvcLogInfo("对数据进行hash失败！ 数据=%s", solvara::BodyForLog(utf8).c_str());
    ReplyError("sign data failed");
    return 1;
  }
  if (rv == 2) {
    SvcLogInfo("对数据进行签名失败！ 数据=%s,证书内容=%s", solvara::BodyForLog(utf8).c_str(), cert_b64.c_str());
    ReplyError("sign data failed");
    return 1;
  }
  out->digest = base64_of(signed_input);
  out->signature = base64_of(signature);
  out->entry = e;
  out->lock = std::move(g);
  g_strSignCert = cert_b64;
  return 0;
}
