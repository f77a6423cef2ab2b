// The taxpayer look-up's checks, query and codes, answer by answer.
#include <gtest/gtest.h>

#include <string>

#include "TaxpayerLookup.h"

namespace {

TEST(TaxLookup, ARequestNeedsItsSerialAndOneOfTheTwoCodes) {
  const struct {
    const char *serial, *swglm, *shxydm, *error;
  } cases[] = {
      {"", "", "", "-20006"}, {"", "1", "2", "-20006"}, {"5A", "", "", "-20011"},
      {"5A", "1", "", ""},    {"5A", "", "2", ""},      {"5A", "1", "2", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kova::UserinfoRequestError(c.serial, c.swglm, c.shxydm), c.error)
        << c.serial << "/" << c.swglm << "/" << c.shxydm;
}

TEST(TaxLookup, TheQueryAsksByTheAdministrationCodeFirstEachCodeOneValue) {
  const struct {
    const char *swglm, *shxydm, *key;
  } cases[] = {
      {"1101", "9137X", "1101~~"},
      {"", "9137X", "~~9137X"},
      {"a&b=c", "", "a%26b%3Dc~~"},
      {"", "x y/z", "~~x%20y%2Fz"},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::TaxQueryKey(c.swglm, c.shxydm), c.key) << c.swglm << "/" << c.shxydm;
}

TEST(TaxLookup, EachTransferAndAnswerEndsInItsCode) {
  const struct {
    int transport;
    const char *answer, *code;
  } transfers[] = {
      {28, "", "-20014"},
      {7, "__TIME_OUT__", "-20014"},
      {7, "", "-20015"},
      {6, "anything", "-20015"},
      {0, "", "-20016"},
      {0, "__NO_CODE__", "-20017"},
      {0, "__JAVA_EXCEPTION__", "-20018"},
      {0, "__TIME_OUT__", "-20019"},
      {0, "{\"msg\":\"1\"}", ""},
  };
  for (const auto& t : transfers)
    EXPECT_EQ(kova::TaxTransferCode(t.transport, t.answer), t.code) << t.transport << t.answer;

  auto reply = [](const wchar_t* msg, size_t records) {
    DiShuiReply r;
    r.msg = msg;
    r.data.resize(records);
    return r;
  };
  const struct {
    DiShuiReply reply;
    const char* code;
  } answers[] = {
      {reply(L"0", 1), "-20017"}, {reply(L"1", 0), "-20017"}, {reply(L"1", 2), "-20021"},
      {reply(L"1", 1), "S_OK"},   {reply(L"", 1), "S_OK"},
  };
  for (const auto& a : answers) EXPECT_EQ(kova::TaxAnswerCode(a.reply), a.code) << a.reply.data.size();
}

}  // namespace
