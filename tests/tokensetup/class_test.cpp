// What only the driver classes show: which class a device id makes, the
// section maps, the "|" lists and the file-name rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Key.h"
#include "host/extras.h"

namespace {
std::string class_of(const wchar_t* devId) {
  CKeyFactory factory;
  std::unique_ptr<CKey> key(factory.CreateDriver(devId));
  if (!key) return "none";
  std::string name = typeid(*key).name();
  // Itanium names: the length, then the name.
  size_t digits = name.find_first_not_of("0123456789");
  return name.substr(digits);
}
}  // namespace

TEST(KeyFactory, DeviceIdsToDriverClasses) {
  struct Row {
    const wchar_t* id;
    const char* cls;
  } rows[] = {
      {L"vid_04b4&pid_1220", "CYYEXTokenSetup"},      {L"vid_04b4&pid_0822", "CYYWSTTokenSetup"},
      {L"vid_096e&pid_0702", "CFTTokenSetup"},        {L"vid_096e&pid_0305", "CFT2000TokenSetup"},
      {L"vid_0000&pid_0000", "CFT3003WSTTokenSetup"}, {L"vid_5448&pid_0003", "CHTTokenSetup"},
      {L"vid_5448&pid_0004", "CHTTokenSetup"},        {L"vid_5448&pid_0403", "CHTTokenSetup"},
      {L"vid_5448&pid_0405", "CHTWSTTokenSetup"},     {L"vid_8829&pid_0013", "CDMTokenSetup"},
      {L"vid_8829&pid_0010", "CDMTokenSetup"},        {L"vid_8829&pid_4001", "CDMSM2TokenSetup"},
      {L"vid_1677&pid_0107", "CHDTokenSetup"},        {L"vid_d1a1&pid_2291", "CZCTokenSetup"},
      {L"vid_465a&pid_0600", "CZFTokenSetup"},        {L"vid_055c&pid_e618", "LMTokenSetup"},
      // Inside a device path; the earlier row wins; case matters; models without a class.
      {L"\\\\?\\usb#vid_055c&pid_e618#0001#{a5dcbf10}", "LMTokenSetup"},
      {L"vid_5448&pid_0405 vid_04b4&pid_1220", "CYYEXTokenSetup"},
      {L"VID_055C&PID_E618", "none"},
      {L"vid_1ea8&pid_c001", "none"},
      {L"vid_163c&pid_0620", "none"},
      {L"vid_04b4&pid_2011", "none"},
      {L"vid_2734&pid_2306", "none"},
      {L"", "CAllTokenSetup"},
  };
  for (const Row& r : rows) EXPECT_EQ(class_of(r.id), r.cls) << host::utf8(r.id);
}

TEST(KeyConfig, SectionMapsAndLists) {
  EXPECT_EQ(std::wstring(CKey::GetDriverCfgSection(L"vid_8829&pid_0010")), L"DMP10DriverConfig");
  EXPECT_EQ(std::wstring(CKey::GetKeyPropSection(L"vid_8829&pid_0010")), L"KOVA_DM_KEY_PROP");
  EXPECT_EQ(std::wstring(CKey::GetDriverCfgSection(L"vid_163c&pid_0620")), L"KOVA_NULL_KEY_PROP");
  EXPECT_EQ(std::wstring(CKey::GetKeyPropSection(L"vid_163c&pid_0620")), L"KOVA_WQ_KEY_PROP");
  EXPECT_EQ(std::wstring(CKey::GetKeyPropSection(L"vid_5448&pid_0403")), L"KOVA_NULL_KEY_PROP");
  // The 0000 row is tested before 0305 in the description map only.
  EXPECT_EQ(std::wstring(CKey::GetKeyPropSection(L"vid_096e&pid_0305 vid_0000&pid_0000")), L"KOVA_HD_FT_KEY_PROP");
  EXPECT_EQ(std::wstring(CKey::GetDriverCfgSection(L"vid_096e&pid_0305 vid_0000&pid_0000")), L"FT2000DriverConfig");

  struct Split {
    const wchar_t* value;
    std::vector<std::wstring> parts;
  } splits[] = {
      {L"a.dll|b.dll|c.exe", {L"a.dll", L"b.dll", L"c.exe"}},
      {L"a.dll|", {L"a.dll", L""}},
      {L"a.dll||b.dll", {L"a.dll", L"|b.dll"}},
      {L"|a.dll", {L"|a.dll"}},
      {L"one", {L"one"}},
  };
  for (const Split& s : splits) {
    std::list<CStringW> list = {L"old"};
    EXPECT_EQ(CKey::SplitPipeList(s.value, &list), 1);
    std::vector<std::wstring> got;
    for (const CStringW& p : list) got.push_back(p.GetString());
    EXPECT_EQ(got, s.parts) << host::utf8(s.value);
  }
}

TEST(KeyConfig, ServerNamesMustBeFileNames) {
  for (const wchar_t* good : {L"GM3000KOVA_Setup.exe", L"2.0.0.0", L"setup v2.exe"}) EXPECT_TRUE(IsPlainFileName(good));
  for (const wchar_t* bad : {L"", L"..", L"..\\x.exe", L"a/b.exe", L"C:x.exe", L"x\\..\\y", L"2.0..1", L"a\tb"})
    EXPECT_FALSE(IsPlainFileName(bad)) << host::utf8(bad);
}

TEST(KeyConfig, DriverVersionsCompareByNumber) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  } cases[] = {{L"10.0", L"2.0", 1},        {L"2.0", L"10.0", -1},      {L"1.0.0.1", L"1.0.0.1", 0},
               {L"1.2", L"1.2.0.0", 0},     {L"3.1.0.12", L"3.1.0.9", 1}, {L"", L"1.0", -1},
               {L"1.0b", L"1.0a", 1},       {L"Error", L"1.0", -1}};
  for (const Case& c : cases) EXPECT_EQ(CompareDriverVersions(c.a, c.b), c.order) << host::utf8(c.a);
}
