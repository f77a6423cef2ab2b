#include "ClientReport.h"

#include <cwchar>

namespace {

std::wstring escaped(const std::wstring& v) {
  std::wstring out;
  for (wchar_t c : v) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      case L'\b': out += L"\\b"; break;
      case L'\f': out += L"\\f"; break;
      default:
        if (c < 0x20) {
          wchar_t buf[8];
          swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Builds one object member by member, a comma before every member but the first.
class Obj {
 public:
  Obj& text(const wchar_t* key, const std::wstring& v) { return raw(key, L"\"" + escaped(v) + L"\""); }
  Obj& num(const wchar_t* key, int v) { return raw(key, std::to_wstring(v)); }
  Obj& raw(const wchar_t* key, const std::wstring& v) {
    s_ += s_.size() > 1 ? L",\"" : L"\"";
    s_ += key;
    s_ += L"\":";
    s_ += v;
    return *this;
  }
  std::wstring done() { return s_ + L"}"; }

 private:
  std::wstring s_ = L"{";
};

template <class T>
std::wstring array_of(const std::vector<T>& items) {
  std::wstring s = L"[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += L",";
    s += items[i].ToJson();
  }
  return s + L"]";
}

}  // namespace

std::wstring SystemInfo::ToJson() const {
  return Obj()
      .text(L"ID", ID).text(L"CPU", CPU).text(L"DISK", DISK).text(L"SYSTEM", SYSTEM).text(L"GRAPHICS", GRAPHICS)
      .text(L"IE", IE).text(L"MEM", MEM).raw(L"MAC", MAC).text(L"VER", VER).text(L"Antivirus", Antivirus)
      .text(L"Firewall", Firewall).done();
}

std::wstring KeyItem::ToJson() const {
  return Obj()
      .text(L"ID", ID).text(L"PIDVID", PIDVID).raw(L"DRIVER_ID", DRIVER_ID).text(L"DRIVER_NAME", DRIVER_NAME)
      .text(L"DRIVER_PATH", DRIVER_PATH).text(L"DRIVER_VER", DRIVER_VER).text(L"DRIVER_STATUS", DRIVER_STATUS)
      .text(L"DRIVER_PROCESS", DRIVER_PROCESS).text(L"DRIVER_INSTALLTM", DRIVER_INSTALLTM).done();
}

std::wstring CertItem::ToJson() const {
  return Obj()
      .text(L"UDID", UDID).text(L"certId", certId).text(L"certOu", certOu).num(L"certArithmetic", certArithmetic)
      .num(L"certcharging", certcharging).text(L"certIssuedTm", certIssuedTm).text(L"certInvalidTm", certInvalidTm)
      .text(L"cityCode", cityCode).text(L"orgSerial", orgSerial).text(L"orgName", orgName)
      .text(L"serialNum", serialNum).text(L"name", name).num(L"certType", certType).num(L"certValid", certValid)
      .text(L"KEYPIDVID", KEYPIDVID).done();
}

std::wstring InstallInfo::ToJson() const {
  return Obj().num(L"verId", verId).text(L"verType", verType).text(L"crtTm", crtTm).done();
}

std::wstring OperationInfo::ToJson() const {
  return Obj()
      .text(L"oprObjType", oprObjType).text(L"oprObj", oprObj).text(L"oprCode", oprCode)
      .text(L"oprObjVerId", oprObjVerId).text(L"oprTm", oprTm).text(L"oprStat", oprStat).done();
}

std::wstring ClientInfos::ToJson() const {
  Obj o;
  o.text(L"UUID", UUID);
  if (hasClientInfo) o.raw(L"ClientInfo", systemInfo.ToJson());
  if (!keys.empty()) o.raw(L"KEYS", array_of(keys));
  if (!certs.empty()) o.raw(L"CERTS", array_of(certs));
  if (hasInstall) o.raw(L"INSTALL", install.ToJson());
  if (hasOperation) o.raw(L"OPERATION", operation.ToJson());
  return o.done();
}
