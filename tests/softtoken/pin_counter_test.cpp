// The key's PIN retry counters: kept in a record of their own per PIN,
// counted on the disk before a PIN is compared, read by every reader of the
// token, and taken over from token files that still carry them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kova_test/support.h"
#include "softtoken/token.h"

namespace fs = std::filesystem;

namespace {
constexpr char kPin[] = "12345678";

softtoken::Pin* user_pin(softtoken::Token& t) { return t.apps.empty() ? nullptr : &t.apps[0].user_pin; }

// A token as any version writes it: its counter in the token's file.
void make_token(const std::string& serial, int max, int left) {
  softtoken::Token t;
  t.serial = t.name = serial;
  softtoken::App a;
  a.name = "KOVA_APP";
  a.user_pin = softtoken::make_pin(kPin, max);
  a.user_pin.retries_left = left;
  a.so_pin = softtoken::make_pin("88888888", 6);
  t.apps.push_back(std::move(a));
  ASSERT_TRUE(softtoken::save(t));
}

int tries_left(const std::string& serial) {
  softtoken::Token t;
  return softtoken::load(serial, &t) && !t.apps.empty() ? t.apps[0].user_pin.retries_left : -1;
}

softtoken::PinResult try_pin(const std::string& serial, const std::string& pin, int* left = nullptr) {
  return softtoken::verify_pin(serial, user_pin, pin, nullptr, left);
}

// The files of the token folder whose names begin with `prefix`.
std::vector<std::string> files_of(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(softtoken::tokens_dir()))
    if (e.path().filename().string().compare(0, prefix.size(), prefix) == 0) out.push_back(e.path().string());
  return out;
}

// What the token's tool, another process, says of the user PIN's count.
std::string shown_by_tool(const std::string& serial) {
  std::string out;
  EXPECT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "show", serial}, &out), 0);
  const size_t at = out.find("user PIN ");
  return at == std::string::npos ? out : out.substr(at + 9, out.find(' ', at + 9) - at - 9);
}
}  // namespace

TEST(PinCounter, ATokenThatCarriesItsCounterIsCountedOnInARecordOfItsOwn) {
  make_token("K1", 10, 4);
  const std::string file = softtoken::tokens_dir() + "/K1.json";
  const std::string before = kova_test::read_file(file);
  int left = 0;
  EXPECT_EQ(try_pin("K1", "00000000", &left), softtoken::PinResult::incorrect);
  EXPECT_EQ(left, 3);
  EXPECT_EQ(tries_left("K1"), 3);
  EXPECT_EQ(shown_by_tool("K1"), "3/10");
  // The try wrote the user PIN's record alone, the user's alone, and left the
  // token's file as it was.
  EXPECT_EQ(kova_test::read_file(file), before);
  const auto records = files_of(".K1~");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::status(records[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (int expected : {2, 1}) {
    EXPECT_EQ(try_pin("K1", "00000000", &left), softtoken::PinResult::incorrect);
    EXPECT_EQ(left, expected);
  }
  // The right PIN gives the tries back; the next wrong one counts from there.
  EXPECT_EQ(try_pin("K1", kPin, &left), softtoken::PinResult::ok);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(try_pin("K1", "00000000", &left), softtoken::PinResult::incorrect);
  EXPECT_EQ(left, 9);
  EXPECT_EQ(shown_by_tool("K1"), "9/10");
  EXPECT_EQ(kova_test::read_file(file), before);
  // Removing the token removes its records.
  ASSERT_TRUE(softtoken::remove_token("K1"));
  EXPECT_TRUE(files_of(".K1~").empty());
}

TEST(PinCounter, ANewPinCountsAfreshAndAWriterThatSetsTheCountIsFollowed) {
  make_token("K2", 6, 6);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_pin("K2", "00000000"), softtoken::PinResult::incorrect);
  EXPECT_EQ(tries_left("K2"), 2);
  // Another file of the token written: the count it read stays.
  ASSERT_TRUE(softtoken::update("K2", [](softtoken::Token& t) {
    t.label = "changed";
    return true;
  }));
  EXPECT_EQ(tries_left("K2"), 2);
  // A right PIN that sets a new one (as a PIN change does): the new PIN has
  // every try, the old one is no longer asked for.
  int left = 0;
  EXPECT_EQ(softtoken::verify_pin(
                "K2", user_pin, kPin,
                [](softtoken::Token& t) { t.apps[0].user_pin = softtoken::make_pin("11112222", 6); }, &left),
            softtoken::PinResult::ok);
  EXPECT_EQ(left, 6);
  EXPECT_EQ(try_pin("K2", "00000000", &left), softtoken::PinResult::incorrect);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(try_pin("K2", kPin), softtoken::PinResult::incorrect);
  EXPECT_EQ(try_pin("K2", "11112222", &left), softtoken::PinResult::ok);
  // A writer that sets the count of the same PIN (locks it): every reader
  // and the next try see it.
  ASSERT_TRUE(softtoken::update("K2", [](softtoken::Token& t) {
    t.apps[0].user_pin.retries_left = 0;
    return true;
  }));
  EXPECT_EQ(tries_left("K2"), 0);
  EXPECT_EQ(try_pin("K2", "11112222"), softtoken::PinResult::locked);
}

// A record whose newest slot was cut short (a power cut inside the write)
// holds the count from before that try, which was never compared; a record
// spoilt whole leaves the count the token's file had.
TEST(PinCounter, ASpoiltSlotFallsBackToTheCountBeforeIt) {
  make_token("K3", 10, 10);
  EXPECT_EQ(try_pin("K3", "00000000"), softtoken::PinResult::incorrect);
  EXPECT_EQ(try_pin("K3", "00000000"), softtoken::PinResult::incorrect);
  EXPECT_EQ(tries_left("K3"), 8);
  const auto records = files_of(".K3~");
  ASSERT_EQ(records.size(), 1u);
  std::string bytes = kova_test::read_file(records[0]);
  ASSERT_EQ(bytes.size(), 64u);
  // Two tries went to the first slot and then the second.
  bytes[32 + 9] ^= 0x40;
  kova_test::write_file(records[0], bytes);
  EXPECT_EQ(tries_left("K3"), 9);
  int left = 0;
  EXPECT_EQ(try_pin("K3", "00000000", &left), softtoken::PinResult::incorrect);
  EXPECT_EQ(left, 8);
  kova_test::write_file(records[0], std::string(64, '\0'));
  EXPECT_EQ(tries_left("K3"), 10);
}

// A process killed at any moment of a wrong-PIN loop never gets a try back:
// the count afterwards is at least the tries answered and at most the tries
// begun.
TEST(PinCounter, AProcessKilledDuringTriesNeverGetsATryBack) {
  constexpr int kMax = 1000;
  make_token("K4", kMax, kMax);
  std::mt19937 rng(std::random_device{}());
  long begun = 0, answered = 0;
  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      for (;;) {
        if (write(fds[1], "b", 1) != 1) _exit(1);
        try_pin("K4", "00000000");
        if (write(fds[1], "d", 1) != 1) _exit(1);
      }
    }
    close(fds[1]);
    // A random moment: after one to three tries have begun, a random part of
    // a try later.
    const int wait_for = 1 + static_cast<int>(rng() % 3);
    int seen = 0;
    char c;
    while (seen < wait_for && read(fds[0], &c, 1) == 1) {
      if (c == 'b')
        ++seen;
      else
        ++answered;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    while (read(fds[0], &c, 1) == 1) {
      if (c == 'b')
        ++seen;
      else
        ++answered;
    }
    close(fds[0]);
    begun += seen;
    const long used = kMax - tries_left("K4");
    ASSERT_LE(used, begun) << "round " << round;
    ASSERT_GE(used, answered) << "round " << round << ": a try was given back";
  }
  EXPECT_GT(tries_left("K4"), 0);
}
