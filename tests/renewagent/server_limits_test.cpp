// Registration and tax servers that do not play fair: one that says nothing,
// one that trickles, one that lies about its length and one that sends a
// gigabyte. Each exchange ends within its limits as a failed transfer, and
// the key keeps what it had.
#include "fixture.h"
#include "unruly_peer.h"

namespace {
using namespace renew_test;

const peers::ra::Name kSubject = {{"C", "CN"},
                                  {"O", "Org"},
                                  {"CN", "Limit Case"},
                                  {"2.5.4.42", "110000000000888"},
                                  {"2.5.4.1111", "10011100000000000008"}};

constexpr unsigned long long kGigabyte = 1ull << 30;

struct Unfair {
  const char* name;
  std::function<void(unruly::Connection&)> answer;
  int tax_code;  // the tax lookup's result
};
void PrintTo(const Unfair& u, std::ostream* os) { *os << u.name; }

void stream(unruly::Connection& c, unsigned long long total) {
  const std::string block(1 << 16, 'x');
  for (unsigned long long sent = 0; sent < total; sent += block.size())
    if (!c.send(block)) return;
}

const Unfair kUnfair[] = {
    {"SaysNothing", [](unruly::Connection& c) { c.client_closed_within(30000); }, AUTODELAY_E_TAX_TIMEOUT},
    {"Trickles",
     [](unruly::Connection& c) {
       if (!c.send(unruly::head(""))) return;
       while (c.send("x") && !c.client_closed_within(20)) {
       }
     },
     AUTODELAY_E_TAX_TIMEOUT},
    {"AnnouncesMoreThanItSends",
     [](unruly::Connection& c) {
       c.send(unruly::head("Content-Length: 100000\r\n") + "0123456789");
       c.client_closed_within(30000);
     },
     AUTODELAY_E_TAX_TIMEOUT},
    {"AnnouncesAGigabyte",
     [](unruly::Connection& c) {
       if (c.send(unruly::head("Content-Length: " + std::to_string(kGigabyte) + "\r\n"))) stream(c, kGigabyte);
     },
     AUTODELAY_E_TAX_TRANSFER},
    {"SendsAGigabyte",
     [](unruly::Connection& c) {
       if (c.send(unruly::head(""))) stream(c, kGigabyte);
     },
     AUTODELAY_E_TAX_TRANSFER},
};

class UnfairServer : public RenewTest, public ::testing::WithParamInterface<Unfair> {};

TEST_P(UnfairServer, TheRegistrationServerEndsAsAFailedTransfer) {
  const Unfair& u = GetParam();
  Key k = make_key("LIM1", true, kSubject);
  const softtoken::Container before = container_of(k.serial);
  unruly::Peer ra(false);
  ra.script(u.answer);
  const std::string url = "http://127.0.0.1:" + std::to_string(ra.port()) + "/ra/renew";
  EXPECT_EQ(renew(k, url, AUTODELAY_EXTEND), 0);
  // Three attempts, each given up, then the transfer's failure.
  const std::vector<Posted> expected = {step(3), step(1), step(2), step(4), step(5), step(5), step(5), result(18)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  EXPECT_TRUE(ra.wait_finished(3, 30000));
  // A flood stopped near the limit of a reply, each time.
  EXPECT_LT(ra.bytes_sent(), 3ull * (8u << 20));
  EXPECT_EQ(container_of(k.serial).sign_cert, before.sign_cert);
  EXPECT_EQ(container_of(k.serial).enc_cert, before.enc_cert);
}

TEST_P(UnfairServer, TheTaxServiceEndsTheUpdateWithItsCode) {
  const Unfair& u = GetParam();
  Key k = make_key("LIM2", true, kSubject);
  Peer ra("fake-ra");
  unruly::Peer tax(false);
  tax.script(u.answer);
  const std::string url = "http://127.0.0.1:" + std::to_string(tax.port()) + "/tax/query?code=";
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE, url), 0);
  const std::vector<Posted> expected = {step(3, 1), step(1, 1), step(40, 1), result(u.tax_code, 1)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  EXPECT_EQ(ra.received().size(), 0u);
  EXPECT_TRUE(tax.wait_finished(1, 30000));
  EXPECT_LT(tax.bytes_sent(), 8ull << 20);
}

INSTANTIATE_TEST_SUITE_P(Limits, UnfairServer, ::testing::ValuesIn(kUnfair),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
