// One writer thread replaces records the way the connection thread does;
// the reader checks that every record it gets is one whole generation.
// Meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "config/configuration_data.h"
#include "tests/config/records_test_support.h"

namespace cp {
namespace {

// Multiples of 50 clear the labels, so generation 400 ends with a clear, and the label is absent
// when the reader makes its last check.
constexpr int kGenerations = 400;
constexpr int kLabelId = 10010;

// Name, description and colours all derive from g, so the reader can check one against another:
// generation 7 gives "N7", "D7", 7 and -7. The address index changes as well, so the label keeps
// moving in the tables.
LabelInfo LabelOfGeneration(int g) {
  LabelInfo info = testing::MakeLabel(kLabelId, 0, 0, 0, g % 2000, "N" + std::to_string(g));
  info.SetDescription("D" + std::to_string(g));
  info.SetColours(g, -g);
  return info;
}

// The row value carries g itself, from which the reader works out the rest: g = 123 means 23
// selectors, each with label 10123.
SelectorConfiguration SelectorsOfGeneration(int g) {
  SelectorConfiguration s;
  const int count = g % 50;
  for (int n = 0; n < count; ++n) {
    int position = -1;
    s.InsertSelector(position, 10000 + g, 1);
  }
  s.SetSelectorsPerRow(g);
  return s;
}

TEST(ConfigurationThreadsTest, ReadersNeverSeeAHalfWrittenRecord) {
  auto config = std::make_unique<CConfigurationData>();
  ASSERT_TRUE(testing::Store(*config, LabelOfGeneration(0)));
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int g = 1; g <= kGenerations; ++g) {
      testing::Store(*config, LabelOfGeneration(g));
      config->StoreSelectorConfiguration(SelectorsOfGeneration(g).SendBackBytes());
      config->StoreClientConnectionState(std::vector<uint8_t>(250, static_cast<uint8_t>(g)));
      ClientOptions o;
      for (size_t i = 0; i < ClientOptions::kSize; ++i) o.SetU8(i, static_cast<uint8_t>(g));
      config->StoreClientOptions(3, o.Bytes());
      if (g % 50 == 0) config->StoreLabelInfo(-1, {});  // clear, then carry on
    }
    // Release here pairs with the acquire in the reader's loop, so the final check sees the
    // writer's last records.
    done.store(true, std::memory_order_release);
  });

  int reads = 0;
  // Each record is compared only with itself, since the writer may move on between two getters. A
  // failed ASSERT leaves just this lambda, so the join below is still reached.
  auto checkOnce = [&] {
    if (const auto info = config->GetLabelInfo(kLabelId)) {
      const std::string name = info->Name().substr(1);
      EXPECT_EQ(info->Description().substr(1), name);
      EXPECT_EQ(info->TextColour(), std::stoi(name));
      EXPECT_EQ(info->BackgroundColour(), -std::stoi(name));
    }
    const SelectorConfiguration s = config->GetSelectorConfigurationRecord();
    const int g = s.GetSelectorsPerRow();
    EXPECT_EQ(s.GetSelectorCount(), g % 50);
    for (int n = 0; n < s.GetSelectorCount(); ++n) ASSERT_EQ(s.GetSelectorLabel(n), 10000 + g);

    const BitSet states = config->GetClientConnectionState();
    for (uint8_t b : states.Bytes()) ASSERT_EQ(b, states.Bytes()[0]);

    const ClientOptions o = config->GetClientOptions(3);
    for (uint8_t b : o.Bytes()) ASSERT_EQ(b, o.Bytes()[0]);

    int id = kNoLabel;
    config->NextLabel(id, 0, 0, 0, true);
    (void)config->GetLabelText(id);
    ++reads;
  };
  while (!done.load(std::memory_order_acquire)) checkOnce();
  // Runs once more so that a writer that finishes before the loop starts still gets a check.
  checkOnce();
  writer.join();
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace cp
