// The Internet Explorer options: built from the staged lists and the service
// list, checked against the registry, set, and checked again.
#include <map>
#include <memory>

#include "fixture.h"
#include "host/extras.h"

using namespace hostprobe_test;

namespace {

const std::wstring kSettings = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::wstring kZone2 = kSettings + L"\\Zones\\2";
const std::wstring kDomains = kSettings + L"\\ZoneMap\\Domains";
const std::wstring kRanges = kSettings + L"\\ZoneMap\\Ranges";

struct Calls {
  int count = 0, code = -1;
  void* data = nullptr;
  std::vector<tagIeOpt> options;
};

void __stdcall on_result(int code, void* data, void* user) {
  auto* c = static_cast<Calls*>(user);
  ++c->count;
  c->code = code;
  c->data = data;
  if (code == 0) {
    std::unique_ptr<std::vector<tagIeOpt>> list(static_cast<std::vector<tagIeOpt>*>(data));
    c->options = *list;
  }
}

std::vector<tagIeOpt> checked(Kova::ICollectManager* probe) {
  Calls c;
  EXPECT_EQ(probe->GetIEOptions(on_result, &c), 0);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(c.code, 0);
  return c.options;
}

const tagIeOpt* find(const std::vector<tagIeOpt>& list, const std::string& value_name) {
  for (const auto& o : list)
    if (o.valueName == value_name) return &o;
  return nullptr;
}

}  // namespace

TEST_F(HostProbe, OptionsOnAFreshRegistryAreSetAndThenInPlace) {
  std::vector<tagIeOpt> list = checked(probe_);
  // Ten zone values, three trusted hosts and one trusted range, in that order.
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(probe_->GetIEOptionCount(), 14);
  EXPECT_EQ(list[0].group, "IE设置");
  EXPECT_EQ(list[0].valueName, "SecureProtocols");
  EXPECT_EQ(list[0].description, "使用TLS 1.0、TLS 1.1和TLS 1.2");
  EXPECT_EQ(list[10].kind, "Domain");
  EXPECT_EQ(list[10].valueName, "www.kovaca.com.cn");
  EXPECT_EQ(list[12].valueName, "https://ocsp.kovaca.com.cn");
  EXPECT_EQ(list[13].kind, "Range");
  EXPECT_EQ(list[13].valueName, "10.10.1.1-10.10.1.254");
  for (const auto& o : list) {
    EXPECT_EQ(o.state, 3) << o.valueName;
    EXPECT_EQ(o.stateText, "打开注册表失败!") << o.valueName;
  }

  for (const auto& o : list) {
    Calls c;
    EXPECT_EQ(probe_->SetIEOptionRecord(&o, on_result, &c), 0);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.data, &o) << o.valueName;  // the caller's own record on success
  }
  for (const auto& o : checked(probe_)) {
    EXPECT_EQ(o.state, 0) << o.valueName;
    EXPECT_EQ(o.stateText, o.kind == "Domain" || o.kind == "Range" ? "已添加" : "启用") << o.valueName;
  }

  // What Internet Explorer reads.
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kSettings, L"SecureProtocols"), 0xA80);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kZone2, L"2500"), 3);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kZone2, L"Flags"), 67);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kZone2, L"1200"), 0);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kDomains + L"\\kovaca.com.cn\\www", L"*"), 2);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kDomains + L"\\kovaca.com.cn\\ra", L"*"), 2);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kDomains + L"\\kovaca.com.cn\\ocsp", L"https"), 2);
  EXPECT_EQ(get_text(HKEY_CURRENT_USER, kRanges + L"\\Range100", L":Range"), L"10.10.1.1-10.10.1.254");
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kRanges + L"\\Range100", L"*"), 2);
}

TEST_F(HostProbe, ZoneValuesAndTheirStates) {
  struct Case {
    const wchar_t* name;
    long long value;  // -1: absent
    int state;
    const char* text;
  } cases[] = {
      {L"SecureProtocols", 0xA80, 0, "启用"},
      {L"SecureProtocols", 136, 2, "禁用"},  // SSL 2.0 and TLS 1.0 only
      {L"SecureProtocols", 0, 2, "禁用"},
      {L"2500", 3, 0, "启用"},
      {L"2500", 0, 2, "禁用"},
      {L"Flags", 67, 0, "启用"},
      {L"Flags", 71, 2, "禁用"},
      {L"1609", 0, 0, "启用"},
      {L"1609", 1, 1, "提示"},
      {L"1609", 3, 3, "禁用"},
      {L"1609", 7, 7, "读取失败"},
      {L"1609", -1, 100, "读取失败"},
      {L"1200", 0, 0, "启用"},
      {L"1200", 1, 1, "禁用"},
      {L"1200", 3, 3, "读取失败"},
  };
  for (const Case& c : cases) {
    const std::wstring& key = std::wstring(c.name) == L"SecureProtocols" ? kSettings : kZone2;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(k, c.name);
    RegCloseKey(k);
    if (c.value >= 0) {
      ASSERT_TRUE(set_dword(HKEY_CURRENT_USER, key, c.name, static_cast<DWORD>(c.value)));
    }
    const tagIeOpt* o = nullptr;
    const auto list = checked(probe_);
    o = find(list, host::utf8(c.name));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, c.state) << host::utf8(c.name) << " " << c.value;
    EXPECT_EQ(o->stateText, c.text) << host::utf8(c.name) << " " << c.value;
  }
  // Setting "Flags" writes 67, and the next check finds it in place.
  ASSERT_TRUE(set_dword(HKEY_CURRENT_USER, kZone2, L"Flags", 71));
  auto list = checked(probe_);
  const tagIeOpt* flags = find(list, "Flags");
  ASSERT_NE(flags, nullptr);
  Calls c;
  ASSERT_EQ(probe_->SetIEOptionRecord(flags, on_result, &c), 0);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kZone2, L"Flags"), 67);
  list = checked(probe_);
  EXPECT_EQ(find(list, "Flags")->state, 0);
}

TEST_F(HostProbe, TrustedHostsOfTheServiceListMatchOnlyTheirOwnEntry) {
  kova_test::write_file(conf("urlService.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<services>\n"
                        "<s name=\"a\"><url>http://www.kovaca.com.cn/ra/index.jsp</url></s>\n"
                        "<s name=\"b\"><url>https://www.kovaca.gov.cn:8443/x/y</url></s>\n"
                        "<s name=\"c\"><url>http://10.1.2.3/a</url></s>\n"
                        "<s name=\"d\"><url>https://192.168.0.1:443/x</url></s>\n"
                        "<s name=\"e\"><url>http://www.kovaca.com.cn/other</url></s>\n"
                        "<s name=\"f\"><desc>no url</desc></s>\n"
                        "<s name=\"g\"><url>http://163.com/news</url></s>\n"
                        "<s name=\"h\"><url>http://box.com</url></s>\n"
                        "</services>\n");
  // Left from elsewhere: x.com and a host of kovaca.com.cn in the restricted zone.
  ASSERT_TRUE(set_dword(HKEY_CURRENT_USER, kDomains + L"\\com\\x", L"http", 2));
  ASSERT_TRUE(set_dword(HKEY_CURRENT_USER, kDomains + L"\\kovaca.com.cn\\www", L"http", 4));

  std::vector<std::string> domains;
  std::map<std::string, tagIeOpt> by_name;
  for (const auto& o : checked(probe_)) {
    if (o.kind != "Domain") continue;
    domains.push_back(o.valueName);
    by_name[o.valueName] = o;
  }
  // Hosts without port or path, each once; addresses are no hosts.
  EXPECT_EQ(domains, (std::vector<std::string>{"http://www.kovaca.com.cn", "https://www.kovaca.gov.cn",
                                               "http://163.com", "http://box.com", "www.kovaca.com.cn",
                                               "ra.kovaca.com.cn", "https://ocsp.kovaca.com.cn"}));
  // x.com is not box.com; the host found is put into the trusted zone.
  EXPECT_EQ(by_name["http://box.com"].state, 3);
  EXPECT_EQ(by_name["http://box.com"].stateText, "未添加");
  EXPECT_EQ(by_name["http://www.kovaca.com.cn"].state, 0);
  EXPECT_EQ(by_name["http://www.kovaca.com.cn"].stateText, "已添加");
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kDomains + L"\\kovaca.com.cn\\www", L"http"), 2);

  Calls c;
  ASSERT_EQ(probe_->SetIEOptionRecord(&by_name["http://box.com"], on_result, &c), 0);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, kDomains + L"\\com\\box", L"http"), 2);
  for (const auto& o : checked(probe_)) {
    if (o.valueName == "http://box.com") {
      EXPECT_EQ(o.state, 0);
    }
  }
}

TEST_F(HostProbe, RangesUseTheKeysTheyAreAddedAs) {
  // A range in a key outside Range100..Range1999 is not one of ours.
  ASSERT_TRUE(set_text(HKEY_CURRENT_USER, kRanges + L"\\Range5", L":Range", L"10.10.1.1-10.10.1.254"));
  ASSERT_TRUE(set_dword(HKEY_CURRENT_USER, kRanges + L"\\Range5", L"*", 2));
  ASSERT_TRUE(set_text(HKEY_CURRENT_USER, kRanges + L"\\Range100", L":Range", L"172.16.0.1"));
  auto list = checked(probe_);
  const tagIeOpt* range = find(list, "10.10.1.1-10.10.1.254");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->state, 3);
  EXPECT_EQ(range->stateText, "打开注册表失败!");
  Calls c;
  ASSERT_EQ(probe_->SetIEOptionRecord(range, on_result, &c), 0);
  EXPECT_EQ(c.data, range);
  // Range100 is taken: the next free key holds it.
  EXPECT_EQ(get_text(HKEY_CURRENT_USER, kRanges + L"\\Range101", L":Range"), L"10.10.1.1-10.10.1.254");
  EXPECT_EQ(get_text(HKEY_CURRENT_USER, kRanges + L"\\Range100", L":Range"), L"172.16.0.1");
  list = checked(probe_);
  EXPECT_EQ(find(list, "10.10.1.1-10.10.1.254")->state, 0);
  EXPECT_EQ(find(list, "10.10.1.1-10.10.1.254")->stateText, "已添加");
}

TEST_F(HostProbe, BrokenOrMissingOptionSources) {
  // A third option without its fifth item: none of the file's options count.
  std::string xml = kova_test::read_file(conf("ieoptions.xml"));
  size_t third = xml.find("<option>");
  third = xml.find("<option>", third + 1);
  third = xml.find("<option>", third + 1);
  size_t type = xml.find("<item name=\"type\"", third);
  ASSERT_NE(type, std::string::npos);
  xml.erase(type, xml.find('\n', type) - type);
  kova_test::write_file(conf("ieoptions.xml"), xml);
  EXPECT_EQ(probe_->GetIEOptionCount(), 4);

  kova_test::write_file(conf("ieoptions.xml"), "<config><options><group name=\"g\"/><option>");
  kova_test::write_file(conf("Rangscom.dat"), "\r\n\nonly.kovaca.com.cn\n\n");
  EXPECT_EQ(probe_->GetIEOptionCount(), 2);

  for (const char* f : {"ieoptions.xml", "Rangscom.dat", "Rangsip.dat"}) std::filesystem::remove(conf(f));
  EXPECT_EQ(probe_->GetIEOptionCount(), 0);
  Calls c;
  EXPECT_EQ(probe_->GetIEOptions(on_result, &c), 0);
  EXPECT_EQ(c.count, 1);
  EXPECT_TRUE(c.options.empty());
}

TEST_F(HostProbe, WritesThatFailAndRecordsOfOtherKinds) {
  Calls c;
  EXPECT_EQ(probe_->SetIEOptionRecord(nullptr, on_result, &c), -1);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.data, nullptr);

  tagIeOpt bad;
  bad.root = "HKEY_SOMEWHERE";
  bad.key = "SOFTWARE\\X";
  bad.valueName = "1200";
  bad.type = "REG_DWORD";
  c = Calls{};
  c.data = &c;
  EXPECT_EQ(probe_->SetIEOptionRecord(&bad, on_result, &c), 0);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(c.data, nullptr);

  // A kind the module does not know: reported as such, and "set" without a write.
  kova_test::write_file(conf("ieoptions.xml"),
                        "<config><options><group name=\"g\"/><option><i n=\"root\" v=\"HKEY_CURRENT_USER\"/>"
                        "<i n=\"key\" v=\"SOFTWARE\\K\"/><i n=\"kind\" v=\"Policy\"/><i n=\"name\" v=\"V\"/>"
                        "<i n=\"type\" v=\"REG_DWORD\"/><i n=\"text\" v=\"t\"/></option></options></config>");
  auto list = checked(probe_);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].kind, "Policy");
  EXPECT_EQ(list[0].state, 3);
  EXPECT_EQ(list[0].stateText, "未实现");
  c = Calls{};
  EXPECT_EQ(probe_->SetIEOptionRecord(&list[0], on_result, &c), 0);
  EXPECT_EQ(c.data, &list[0]);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, L"SOFTWARE\\K", L"V"), -1);

  // The plain writer: a DWORD from its decimal text, a text as it stands; the
  // callback has nothing to hand back.
  c = Calls{};
  c.data = &c;
  EXPECT_EQ(probe_->SetIEOption(L"hkey_current_user", L"SOFTWARE\\W", L"D", L"reg_dword", L"42abc", on_result, &c), 0);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(get_dword(HKEY_CURRENT_USER, L"SOFTWARE\\W", L"D"), 42);
  EXPECT_EQ(probe_->SetIEOption(L"HKEY_CURRENT_USER", L"SOFTWARE\\W", L"S", L"REG_SZ", L"文本", on_result, &c), 0);
  EXPECT_EQ(get_text(HKEY_CURRENT_USER, L"SOFTWARE\\W", L"S"), L"文本");
  EXPECT_EQ(probe_->SetIEOption(L"HKEY_NOWHERE", L"SOFTWARE\\W", L"D", L"REG_DWORD", L"1", on_result, &c), 0);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(probe_->SetIEOption(nullptr, nullptr, nullptr, nullptr, nullptr, on_result, &c), 0);
  EXPECT_EQ(c.count, 4);
}
