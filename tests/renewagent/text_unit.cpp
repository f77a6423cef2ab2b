// The request's texts on their own: form encoding, the calendar at UTC+8, the
// new end of an extension, name texts both ways, and the reply's elements.
#include <gtest/gtest.h>

#include "ManagerAutoDelay.h"

namespace {

TEST(RenewTextUrlEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  EXPECT_EQ(CManagerAutoDelay::UrlEncode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(CManagerAutoDelay::UrlEncode("a b+c/d=e"), "a+b%2Bc%2Fd%3De");
  EXPECT_EQ(CManagerAutoDelay::UrlEncode(std::string("\xE4\x00\n", 3)), "%E4%00%0A");
}

TEST(RenewTextToBeijingTime, CountsCalendarDaysAtUtcPlusEight) {
  struct Case {
    long long seconds;
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {63043200, 1972, 1, 1, 0, 0, 0},
      {1451577599, 2015, 12, 31, 23, 59, 59},  // 15:59:59 UTC on 31 December 2015
      {1451577600, 2016, 1, 1, 0, 0, 0},
      {1456761599, 2016, 2, 29, 23, 59, 59},  // 15:59:59 UTC on 29 February 2016
      {1456761600, 2016, 3, 1, 0, 0, 0},
      {4102415999, 2099, 12, 31, 23, 59, 59},
  };
  for (const auto& c : cases) {
    int y, mo, d, h, mi, s;
    CManagerAutoDelay::ToBeijingTime(c.seconds, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}))
        << c.seconds;
  }
}

TEST(RenewTextExtendedEndDate, AddsTwoYearsToAnEndEarlyInTheYearAndStaysOnACalendarDay) {
  EXPECT_EQ(CManagerAutoDelay::ExtendedEndDate(2020, 2, 15), "2022-02-15");
  EXPECT_EQ(CManagerAutoDelay::ExtendedEndDate(2020, 6, 15), "2021-06-15");
  EXPECT_EQ(CManagerAutoDelay::ExtendedEndDate(2022, 2, 29), "2024-02-29");
  EXPECT_EQ(CManagerAutoDelay::ExtendedEndDate(2020, 2, 29), "2022-02-28");
}

TEST(RenewTextEscapeDnValue, EscapesWhatWouldEndOrSplitTheValue) {
  EXPECT_EQ(CManagerAutoDelay::EscapeDnValue(L"plain 值"), L"plain 值");
  EXPECT_EQ(CManagerAutoDelay::EscapeDnValue(L"a,b+c=d\"e\\f<g>h;i"), L"a\\,b\\+c\\=d\\\"e\\\\f\\<g\\>h\\;i");
  EXPECT_EQ(CManagerAutoDelay::EscapeDnValue(L" #lead and trail "), L"\\ #lead and trail\\ ");
  EXPECT_EQ(CManagerAutoDelay::EscapeDnValue(L"#x"), L"\\#x");
  EXPECT_EQ(CManagerAutoDelay::EscapeDnValue(std::wstring(L"a\nb")), L"a\\0Ab");
}

TEST(RenewTextSplitDn, TakesTheNameTextAsWindowsWritesIt) {
  std::vector<SubjectItem> items;
  CManagerAutoDelay::SplitDn(items, L"C=CN, O=\"测试单位, 分公司\", OU=\"say \"\"hi\"\"\", CN=张三 Renew, OID.2.5.4.1111=1, =x, junk");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, L"C");
  EXPECT_EQ(items[1].value, L"测试单位, 分公司");
  EXPECT_EQ(items[2].value, L"say \"hi\"");
  EXPECT_EQ(items[3].name, L"CN");
  EXPECT_EQ(items[3].value, L"张三 Renew");
  EXPECT_EQ(items[4].name, L"2.5.4.1111");
  items.clear();
  CManagerAutoDelay::SplitDn(items, L"");
  EXPECT_TRUE(items.empty());
}

TEST(RenewTextGetXmlElement, TakesTheFirstElementAndLeavesTheOutputForAMissingOne) {
  CString out = L"before";
  CManagerAutoDelay::GetXmlElement("<a>1</a><a>2</a>", "a", out);
  EXPECT_EQ(std::wstring(out), L"1");
  out = L"before";
  CManagerAutoDelay::GetXmlElement("<a >1</a>", "a", out);
  EXPECT_EQ(std::wstring(out), L"before");
  CManagerAutoDelay::GetXmlElement("<a>open", "a", out);
  EXPECT_EQ(std::wstring(out), L"before");
  CManagerAutoDelay::GetXmlElement("<signCert></signCert>", "signCert", out);
  EXPECT_EQ(std::wstring(out), L"");
  CManagerAutoDelay::GetXmlElement("<x>1</x>", std::string(300, 'x').c_str(), out);
  EXPECT_EQ(std::wstring(out), L"");
}

}  // namespace
