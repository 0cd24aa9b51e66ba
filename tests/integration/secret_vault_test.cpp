// The vault against a real Secret Service. These tests change the items of
// the keyring they see, so they only run on the private bus set up by
// tests/integration/with_keyring.sh (gnome-keyring) or with_keepassxc.sh
// (KeePassXC) and skip everywhere else:
//
//   with_keyring.sh integration_tests --gtest_filter='SecretVault.*'
//   with_keepassxc.sh integration_tests --gtest_filter='SecretVault.*:SecretVaultKeePassXC.*'
//   with_keyring.sh --locked integration_tests --gtest_filter='SecretVaultLocked.*'
//   with_keyring.sh --without-secret-service integration_tests
//       --gtest_filter='SecretVaultWithoutService.*'
//
// The hung service has its own file (secret_vault_hung_test.cpp).

#include "platform/gtk/secret_vault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vault_calls.h"

namespace {

using brevalo::SecretStatus;
using brevalo::test::keepAsideInVault;
using brevalo::test::readVault;
using brevalo::test::runMainLoopUntil;
using brevalo::test::writeVault;
using Vault = brevalo::gtk::SecretVault;

constexpr char kAttributes[] = "service com.brevalo.mac.sessions account services";
constexpr char kKeptAsideAccount[] = "services.broken-20261216T133000Z";
constexpr char kKeptAsideAttributes[] =
    "service com.brevalo.mac.sessions account services.broken-20261216T133000Z";

// What the wrapper says the bus offers: "private" (a throw-away
// gnome-keyring), "keepassxc" (a throw-away KeePassXC database), "locked",
// or "absent" (no Secret Service, none activatable).
bool busOffers(const std::string& kind) {
  const char* offered = std::getenv("BREVALO_SECRET_SERVICE");
  return offered && kind == offered && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command; its exit status and its standard output.
CommandResult capture(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  result.status = pclose(pipe);
  return result;
}

// Runs a shell command with `input` on its standard input; its exit status.
int feed(const std::string& command, const std::string& input) {
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) return -1;
  fwrite(input.data(), 1, input.size(), pipe);
  return pclose(pipe);
}

struct SeenItem {
  std::string label;
  std::string secret;
};

// The items with these attributes as another keyring client lists them.
std::vector<SeenItem> itemsSeenBySecretTool(const char* attributes = kAttributes) {
  CommandResult search =
      capture(std::string("secret-tool search --all ") + attributes + " 2>/dev/null");
  EXPECT_EQ(search.status, 0);
  std::vector<SeenItem> items;
  size_t start = 0;
  while (start < search.output.size()) {
    size_t end = search.output.find('\n', start);
    if (end == std::string::npos) end = search.output.size();
    std::string line = search.output.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("[")) {
      items.emplace_back();
    } else if (!items.empty() && line.starts_with("label = ")) {
      items.back().label = line.substr(8);
    } else if (!items.empty() && line.starts_with("secret = ")) {
      items.back().secret = line.substr(9);
    }
  }
  return items;
}

class SecretVault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!busOffers("private") && !busOffers("keepassxc")) {
      GTEST_SKIP() << "needs the private keyring of tests/integration/with_keyring.sh "
                      "or with_keepassxc.sh";
    }
    // Each case starts without an item; `clear` fails when there was none.
    for (const char* attributes : {kAttributes, kKeptAsideAttributes}) {
      capture(std::string("secret-tool clear ") + attributes);
      ASSERT_TRUE(itemsSeenBySecretTool(attributes).empty());
    }
  }

  static void storeByHand(const std::string& label, const std::string& extraAttributes,
                          const std::string& secret) {
    ASSERT_EQ(
        feed("secret-tool store --label '" + label + "' " + kAttributes + " " + extraAttributes,
             secret),
        0);
  }

  // The blob a read finds; fails the test unless the read is `ok`.
  std::string readBack() {
    auto read = readVault(vault);
    EXPECT_EQ(read.status, SecretStatus::ok);
    return read.blob;
  }

  Vault vault;
};

TEST_F(SecretVault, WithoutItemReadIsNotFoundAndCreatesNothing) {
  EXPECT_EQ(readVault(vault).status, SecretStatus::notFound);
  EXPECT_TRUE(itemsSeenBySecretTool().empty());
}

TEST_F(SecretVault, WrittenItemIsLabelledAndKeptSingleThroughRewrites) {
  const std::string first = R"({"esya":{"token":"one"}})";
  const std::string second = R"({"esya":{"token":"two"}})";
  const std::string third = R"({"paket":{"token":"three"}})";

  // The first write creates the item, the later ones rewrite it.
  for (const std::string& blob : {first, second, third}) {
    SCOPED_TRACE(blob);
    ASSERT_TRUE(writeVault(vault, blob));
    EXPECT_EQ(readBack(), blob);
  }

  auto items = itemsSeenBySecretTool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Brevalo oturumları");
  EXPECT_EQ(items[0].secret, third);
}

std::string largeBlob() {
  // About 100 KB of varied text, so that a cut or a reordered chunk shows.
  std::string token;
  for (int i = 0; i < 100 * 1024; ++i)
    token += "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7919) % 36];
  return R"({"esya":{"token":")" + token + R"(","workspace":"https://app.brevalo.com.tr/esya"}})";
}

TEST_F(SecretVault, BlobsComeBackByteForByte) {
  struct Case {
    const char* name;
    std::string blob;
  };
  const std::vector<Case> cases = {
      {"empty map", "{}"},
      {"Turkish text", R"({"evcil":{"token":"çğıöşü ÇĞİÖŞÜ","removal":"ı"}})"},
      {"line breaks and quotes", "{\n  \"adisyon\": {\"token\": \"a\\\"b\"}\n}\n"},
      {"about 100 KB", largeBlob()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeVault(vault, c.blob));
    const std::string blob = readBack();
    EXPECT_TRUE(blob == c.blob) << "read back " << blob.size() << " bytes of " << c.blob.size();
  }
}

TEST_F(SecretVault, ItemMadeBySecretToolIsReadAndRewrittenInPlace) {
  const std::string byHand = R"({"paket":{"token":"by hand"}})";
  storeByHand("x", "", byHand);
  EXPECT_EQ(readBack(), byHand);

  // Neither write puts a second item beside the hand-made one.
  for (const char* blob : {R"({"paket":{"token":"updated"}})", R"({"evcil":{"t":"2"}})"}) {
    SCOPED_TRACE(blob);
    ASSERT_TRUE(writeVault(vault, blob));
    auto items = itemsSeenBySecretTool();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "x");
    EXPECT_EQ(items[0].secret, blob);
  }
}

TEST_F(SecretVault, EveryItemWithOurAttributesGetsTheWrite) {
  // Two items match (one carries an extra attribute); whichever one a
  // later read picks must hold the new blob.
  storeByHand("first", "", R"({"old":"1"})");
  storeByHand("second", "origin manual", R"({"old":"2"})");
  const std::string updated = R"({"esya":{"token":"new"}})";

  ASSERT_TRUE(writeVault(vault, updated));
  auto items = itemsSeenBySecretTool();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].secret, updated);
  EXPECT_EQ(items[1].secret, updated);
  EXPECT_EQ(readBack(), updated);
}

TEST_F(SecretVault, KeptAsideCopyIsNeverTakenForOurItem) {
  const std::string unreadable = "{not json";
  ASSERT_TRUE(keepAsideInVault(vault, unreadable, kKeptAsideAccount));

  // The copy shares our service attribute; the search must not match it.
  EXPECT_EQ(readVault(vault).status, SecretStatus::notFound);
  // A write creates our own item instead of rewriting the copy.
  const std::string ours = R"({"esya":{"token":"t"}})";
  ASSERT_TRUE(writeVault(vault, ours));
  EXPECT_EQ(readBack(), ours);

  auto kept = itemsSeenBySecretTool(kKeptAsideAttributes);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].label, "Brevalo oturumları (okunamayan kopya)");
  EXPECT_EQ(kept[0].secret, unreadable);
  auto own = itemsSeenBySecretTool();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].secret, ours);
}

TEST_F(SecretVault, KeepingAsideLeavesOurItemAlone) {
  const std::string ours = R"({"esya":{"token":"kept"}})";
  ASSERT_TRUE(writeVault(vault, ours));

  struct Case {
    const char* account;
    bool written;
  };
  // Our own account, or none, would put the copy in place of our item.
  for (const Case& c : {Case{kKeptAsideAccount, true}, Case{"services", false}, Case{"", false}}) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(keepAsideInVault(vault, "{broken", c.account), c.written);
    EXPECT_EQ(readBack(), ours);
  }
  auto own = itemsSeenBySecretTool();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].secret, ours);
}

TEST_F(SecretVault, CallsMadeBackToBackFinishInTheirOrder) {
  // Made without waiting: a later write must not overtake an earlier one,
  // and the read must see the last write.
  std::vector<std::string> finished;
  std::string seen;
  vault.write("A", [&](bool ok) { finished.push_back(ok ? "write A" : "write A failed"); });
  vault.keepAside("K", kKeptAsideAccount,
                  [&](bool ok) { finished.push_back(ok ? "keep K" : "keep K failed"); });
  vault.write("B", [&](bool ok) { finished.push_back(ok ? "write B" : "write B failed"); });
  vault.read([&](SecretStatus status, std::string blob) {
    finished.push_back(status == SecretStatus::ok ? "read" : "read failed");
    seen = blob;
  });
  EXPECT_TRUE(finished.empty()) << "done ran inside a call";
  ASSERT_TRUE(runMainLoopUntil([&] { return finished.size() == 4; }));
  EXPECT_EQ(finished, (std::vector<std::string>{"write A", "keep K", "write B", "read"}));
  EXPECT_EQ(seen, "B");
  EXPECT_EQ(itemsSeenBySecretTool().size(), 1u);
}

TEST_F(SecretVault, CallsPendingWhenTheVaultGoesAreDroppedSafely) {
  int answers = 0;
  {
    Vault leaving;
    leaving.write("{}", [&](bool) { ++answers; });
    leaving.read([&](SecretStatus, std::string) { ++answers; });
  }
  // The first vault's calls stop at their next step, so its write never
  // reaches the keyring. One made afterwards works; by the time it has
  // answered, the cancelled completions have come back to the main loop.
  EXPECT_EQ(readVault(vault).status, SecretStatus::notFound);
  ASSERT_TRUE(writeVault(vault, "{}"));
  EXPECT_EQ(answers, 0);
}

// Reading, writing and keeping aside all report a failure, and none of them
// hangs.
void expectEveryCallFails() {
  constexpr std::chrono::seconds kLimit{20};
  Vault vault;
  EXPECT_EQ(readVault(vault, kLimit).status, SecretStatus::failed);
  EXPECT_FALSE(writeVault(vault, "{}", kLimit));
  EXPECT_FALSE(keepAsideInVault(vault, "{}", kKeptAsideAccount, kLimit));
}

TEST(SecretVaultLocked, LockedItemIsAFailureNeverAMissingOne) {
  if (!busOffers("locked")) {
    GTEST_SKIP() << "needs the locked keyring of with_keyring.sh --locked";
  }
  // The keyring holds the item but stays locked (its unlock prompt fails):
  // reporting it as missing would make the caller write a second item.
  expectEveryCallFails();
}

// Quitting waits for the user while the keyring asks for its password, so
// the vault must tell an open unlock prompt apart, and forget it once the
// prompt has gone (here it fails at once: no display for the prompter).
TEST(SecretVaultLocked, TheUnlockPromptCountsAsWaitingForTheUserOnlyWhileOpen) {
  if (!busOffers("locked")) {
    GTEST_SKIP() << "needs the locked keyring of with_keyring.sh --locked";
  }
  Vault vault;
  bool answered = false;
  bool promptSeen = false;
  vault.read([&](SecretStatus status, std::string) {
    EXPECT_EQ(status, SecretStatus::failed);
    answered = true;
  });
  EXPECT_FALSE(vault.awaitingUser());  // the service has not asked yet
  ASSERT_TRUE(runMainLoopUntil(
      [&] {
        promptSeen |= vault.awaitingUser();
        return answered;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(promptSeen);
  EXPECT_FALSE(vault.awaitingUser());
}

TEST(SecretVaultWithoutService, EveryCallFailsWithoutWaiting) {
  if (!busOffers("absent")) {
    GTEST_SKIP() << "needs the bare bus of with_keyring.sh --without-secret-service";
  }
  expectEveryCallFails();
}

}  // namespace
