// The vault against KeePassXC's Secret Service while its database is locked.
// KeePassXC holds a search until the user unlocks the database, longer than
// D-Bus waits for a reply; the vault must go on waiting for the user and
// answer once the database opens, never fail the call. Run on the private
// bus of with_keepassxc.sh:
//
//   with_keepassxc.sh integration_tests --gtest_filter='SecretVaultKeePassXC.*'

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "keepassxc_database.h"
#include "platform/gtk/secret_vault.h"
#include "vault_calls.h"

namespace brevalo::test {
namespace {

// Shorter than the real 25 s, so the held search times out within the test,
// and long enough that a KeePassXC slowed by a busy machine still answers
// the calls that are not held. The calls that set up and check the item go
// through a vault with the real time-out.
constexpr std::chrono::milliseconds kReplyTimeout{5000};

struct Answer {
  bool answered = false;
  SecretStatus status = SecretStatus::failed;
  std::string blob;
};

enum class Call { read, write };

class SecretVaultKeePassXC : public ::testing::TestWithParam<Call> {
 protected:
  void SetUp() override {
    if (!keepassxcOnTheBus()) GTEST_SKIP() << "needs the KeePassXC of with_keepassxc.sh";
    ASSERT_EQ(keepassxcLocked(), false);
  }
  void TearDown() override {
    if (keepassxcOnTheBus() && keepassxcLocked() != false) unlockKeepassxc();
  }
};

TEST_P(SecretVaultKeePassXC, HeldCallWaitsForTheUnlockAndThenAnswers) {
  gtk::SecretVault vault(kReplyTimeout);
  gtk::SecretVault setUp;
  const std::string before = R"({"esya":{"token":"before the lock"}})";
  const std::string after = R"({"esya":{"token":"after the unlock"}})";
  ASSERT_TRUE(writeVault(setUp, before));
  ASSERT_TRUE(lockKeepassxc());

  auto answer = std::make_shared<Answer>();
  if (GetParam() == Call::read) {
    vault.read([answer](SecretStatus status, std::string blob) {
      *answer = {true, status, std::move(blob)};
    });
  } else {
    vault.write(after, [answer](bool written) {
      *answer = {true, written ? SecretStatus::ok : SecretStatus::failed, {}};
    });
  }
  // Past the reply time-out the call still waits, now for the user.
  ASSERT_TRUE(runMainLoopUntil([&] { return vault.awaitingUser() || answer->answered; }));
  EXPECT_FALSE(answer->answered) << "the held call was given up";
  EXPECT_TRUE(vault.awaitingUser());

  // The user unlocks the database long after D-Bus would have given up.
  ASSERT_TRUE(unlockKeepassxc());
  ASSERT_TRUE(runMainLoopUntil([&] { return answer->answered; }));
  EXPECT_EQ(answer->status, SecretStatus::ok);
  EXPECT_FALSE(vault.awaitingUser());
  const auto read = readVault(setUp);
  EXPECT_EQ(read.status, SecretStatus::ok);
  if (GetParam() == Call::read) {
    EXPECT_EQ(answer->blob, before);
    EXPECT_EQ(read.blob, before);
  } else {
    EXPECT_EQ(read.blob, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, SecretVaultKeePassXC, ::testing::Values(Call::read, Call::write),
                         [](const auto& param) {
                           return std::string(param.param == Call::read ? "Read" : "Write");
                         });

// Unlocked again while the search is still held (before the reply
// time-out): KeePassXC's own unlock dialog stays open and keeps the first
// search, so the vault must ask again rather than give up.
TEST(SecretVaultKeePassXCEarly, UnlockedBeforeTheTimeOutAnswersToo) {
  if (!keepassxcOnTheBus()) GTEST_SKIP() << "needs the KeePassXC of with_keepassxc.sh";
  // The item is written through the vault under test, so that its session
  // is open and the search reaches KeePassXC before the unlock does.
  gtk::SecretVault vault(kReplyTimeout);
  const std::string blob = R"({"paket":{"token":"kept"}})";
  ASSERT_TRUE(writeVault(vault, blob));
  ASSERT_TRUE(lockKeepassxc());
  auto answer = std::make_shared<Answer>();
  vault.read([answer](SecretStatus status, std::string found) { *answer = {true, status, found}; });
  ASSERT_TRUE(unlockKeepassxc());
  ASSERT_TRUE(runMainLoopUntil([&] { return answer->answered; }));
  EXPECT_EQ(answer->status, SecretStatus::ok);
  EXPECT_EQ(answer->blob, blob);
}

}  // namespace
}  // namespace brevalo::test
