#include "config/system_list.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "tests/config/records_test_support.h"

namespace cp {
namespace {

using testing::LogCapture;

std::vector<uint8_t> Entries(const std::vector<std::tuple<int, int, std::string>>& rows) {
  std::vector<uint8_t> bytes;
  for (const auto& [type, number, name] : rows) {
    SystemEntry e;
    e.Set(static_cast<uint8_t>(type), static_cast<uint8_t>(number), name);
    e.MutableBytes()[60] = 0x77;  // unread bytes travel along
    bytes.insert(bytes.end(), e.Bytes().begin(), e.Bytes().end());
  }
  return bytes;
}

std::vector<std::pair<int, int>> Walk(const CSystemList& list) {
  std::vector<std::pair<int, int>> seen;
  int position = CSystemList::kStartPosition, type = 0, number = 0;
  while (list.NextSystem(position, type, number) && seen.size() <= 96) {
    seen.emplace_back(type, number);
  }
  return seen;
}

TEST(SystemListTest, StoresNamesIteratesAndCopiesIntoAnotherList) {
  CSystemList list;
  EXPECT_TRUE(Walk(list).empty());
  const auto bytes = Entries({{0, 0, "Local"}, {1, 31, "Hidden"}, {2, 4, "Delec Four"}});
  ASSERT_TRUE(list.StoreSystemList(3, bytes));
  EXPECT_EQ(list.GetSystemName(2, 4), "Delec Four");
  EXPECT_EQ(list.GetSystemName(0, 0), "Local");
  EXPECT_EQ(list.GetSystemName(1, 4), "");
  EXPECT_EQ(list.GetSystemName(3, 0), "");
  EXPECT_EQ(list.GetSystemName(0, 255), "");
  EXPECT_EQ(Walk(list), (std::vector<std::pair<int, int>>{{0, 0}, {1, 31}, {2, 4}}));

  // The selector assignment dialog fills a private list from these.
  const SystemListImage image = list.GetSystemEntries();
  EXPECT_EQ(image.count, 3);
  EXPECT_EQ(image.bytes, bytes);
  CSystemList copy;
  ASSERT_TRUE(copy.StoreSystemList(image.count, image.bytes));
  EXPECT_EQ(Walk(copy), Walk(list));
  EXPECT_EQ(copy.GetSystemName(1, 31), "Hidden");
}

TEST(SystemListTest, ShorterListLeavesNoStaleEntries) {
  CSystemList list;
  ASSERT_TRUE(list.StoreSystemList(3, Entries({{0, 0, "A"}, {0, 1, "B"}, {0, 2, "C"}})));
  ASSERT_TRUE(list.StoreSystemList(1, Entries({{0, 5, "E"}})));
  EXPECT_EQ(Walk(list), (std::vector<std::pair<int, int>>{{0, 5}}));
  EXPECT_EQ(list.GetSystemName(0, 1), "");
  EXPECT_EQ(list.GetSystemEntries().bytes.size(), 100u);
}

TEST(SystemListTest, IterationStopsAtAnUnusedEntry) {
  CSystemList list;
  ASSERT_TRUE(list.StoreSystemList(3, Entries({{0, 0, "A"}, {255, 255, ""}, {0, 2, "C"}})));
  EXPECT_EQ(Walk(list), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(list.GetSystemName(0, 2), "C");  // still indexed
}

TEST(SystemListTest, HostileListsAreLoggedAndDropped) {
  CSystemList list;
  const auto good = Entries({{0, 0, "Local"}, {1, 2, "Trunk"}});
  ASSERT_TRUE(list.StoreSystemList(2, good));

  const std::vector<uint8_t> full(9601, 0);
  struct Case {
    const char* what;
    int count;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"over 9600 bytes", 2, full},
      {"count beyond payload", 3, Entries({{0, 1, "X"}, {0, 2, "Y"}})},
      {"partial entry", 1, std::vector<uint8_t>(99, 0)},
      {"negative count", -1, Entries({{0, 1, "X"}})},
      {"97 entries", 97, std::vector<uint8_t>(9600, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_FALSE(list.StoreSystemList(c.count, c.bytes));
    EXPECT_TRUE(log.Contains("System list dropped"));
    EXPECT_EQ(list.GetSystemEntries().bytes, good);
  }
  // Type and number bytes outside the index are kept but not indexed.
  ASSERT_TRUE(
      list.StoreSystemList(3, Entries({{9, 0, "Odd type"}, {0, 255, "Odd"}, {2, 0, "Ok"}})));
  EXPECT_EQ(list.GetSystemName(2, 0), "Ok");
  EXPECT_EQ(Walk(list), (std::vector<std::pair<int, int>>{{9, 0}, {0, 255}, {2, 0}}));
}

}  // namespace
}  // namespace cp
