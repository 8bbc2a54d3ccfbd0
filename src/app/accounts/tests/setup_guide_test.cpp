// The setup guide: when a facts check is due, and the steps built from the facts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/accounts/accounts_file.hpp"
#include "app/accounts/setup_guide.hpp"

namespace qx::app::windows {
namespace {
namespace fs = std::filesystem;

TEST(SetupGuide, ChecksAtMostEveryThreeSeconds) {
  EXPECT_TRUE(setup_facts_due(std::nullopt, 0));
  EXPECT_FALSE(setup_facts_due(1'000'000'000, 4'000'000'000)) << "exactly 3 s: not yet";
  EXPECT_TRUE(setup_facts_due(1'000'000'000, 4'000'000'001));
}

TEST(SetupGuide, FactsAndSteps) {
  const fs::path dir = fs::temp_directory_path() / ("qx_setup_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  SetupFacts f = setup_facts_check(dir.string());
  EXPECT_EQ(f.saved_accounts, 0u);
  EXPECT_FALSE(f.broker_folder);
  auto steps = setup_guide_steps(f);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_FALSE(steps[1].done);
  EXPECT_EQ(steps[1].command, "accounts.open");
  (void)save_accounts(dir.string(), {{"k", "kraken", "", "", 1, 0}});
  fs::create_directories(dir / "schwab");
  f = setup_facts_check(dir.string());
  EXPECT_EQ(f.saved_accounts, 1u);
  EXPECT_TRUE(f.broker_folder);
  steps = setup_guide_steps(f);
  EXPECT_TRUE(steps[1].done);
  EXPECT_EQ(steps[1].text, "Exchange keys saved: 1.");
  EXPECT_TRUE(steps[2].done);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app::windows
