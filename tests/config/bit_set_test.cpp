/*
 * Checks a fixed-size bit set and the connection and restore states built on it. Bits are numbered
 * from the lowest bit of byte 0 upwards, and the tests read a set back through SetBits, which
 * walks it with NextSetBit. A payload shorter than a set replaces only its leading bytes, while
 * one that is too long is refused whole and leaves the old bits in place. The last test turns bits
 * counted by label index into bits counted by label number.
 */
#include "config/bit_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/configuration_data.h"
#include "config/restore_set.h"
#include "tests/config/records_test_support.h"

namespace cp {
namespace {

using testing::LogCapture;
using testing::MakeLabel;
using testing::Store;

std::vector<uint16_t> SetBits(const BitSet& set) {
  std::vector<uint16_t> bits;
  // kNoBit is both the start value and the end marker. Starting from it, not from 0, lets bit 0 be
  // found, since a search begins after the bit it is given.
  for (uint16_t b = set.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit; b = set.NextSetBit(b)) {
    bits.push_back(b);
    // If NextSetBit ever failed to advance, this ends the loop with one bit too many, so the
    // caller's comparison fails instead of the test hanging.
    if (bits.size() > set.BitCount()) break;
  }
  return bits;
}

TEST(BitSetTest, SetClearTestAndStates) {
  BitSet set(20);
  EXPECT_EQ(set.ByteCount(), 3u);
  EXPECT_EQ(set.GetState(), BitSet::kAllClear);
  set.SetBit(19);
  set.SetBit(20);  // beyond the count: ignored
  set.SetBit(70000);
  EXPECT_EQ(set.GetState(), BitSet::kSomeSet);
  EXPECT_TRUE(set.TestBit(19));
  EXPECT_FALSE(set.TestBit(20));
  // Bit 19 is bit 3 of byte 2 (19 = 2 * 8 + 3), hence 0x08.
  EXPECT_EQ(set.Bytes()[2], 0x08);
  set.SetBitTo(3, true);
  set.SetBitTo(19, false);
  EXPECT_EQ(SetBits(set), (std::vector<uint16_t>{3}));
  set.ClearBit(3);
  set.ClearBit(500);
  EXPECT_TRUE(SetBits(set).empty());

  // A set known to be clear tests clear whatever its bytes say.
  BitSet clear(16);
  // Writing through RawBytes bypasses the set's bookkeeping, so the state becomes kUnknown and
  // TestBit has to look at the bytes. Fill makes the state known again.
  clear.RawBytes()[0] = 1;
  EXPECT_EQ(clear.GetState(), BitSet::kUnknown);
  EXPECT_TRUE(clear.TestBit(0));
  clear.Fill(false);
  EXPECT_EQ(clear.GetState(), BitSet::kAllClear);
  EXPECT_FALSE(clear.TestBit(0));
}

TEST(BitSetTest, NextSetBitWalksAscendingAndStopsAtTheCount) {
  BitSet set(2000);
  for (uint16_t b : {1999, 0, 8, 7, 100, 101}) set.SetBit(b);
  EXPECT_EQ(SetBits(set), (std::vector<uint16_t>{0, 7, 8, 100, 101, 1999}));
  EXPECT_EQ(set.NextSetBit(1999), BitSet::kNoBit);

  // Bits beyond the count that arrive in the last byte are never reported.
  BitSet odd(10);
  const uint8_t payload[] = {0x00, 0xFF};
  ASSERT_TRUE(odd.ReplaceBytes(payload));
  EXPECT_EQ(SetBits(odd), (std::vector<uint16_t>{8, 9}));
  // Ten bits use only the low two bits of byte 1, so 0xFF is stored as 0x03. Fill has to mask the
  // last byte in the same way.
  EXPECT_EQ(odd.Bytes()[1], 0x03);
  odd.Fill(true);
  EXPECT_EQ(SetBits(odd).size(), 10u);
  EXPECT_EQ(odd.Bytes()[1], 0x03);
}

TEST(BitSetTest, ReplaceAndCopyKeepWithinTheSet) {
  BitSet set(24);
  set.Fill(true);
  const uint8_t shortPayload[] = {0x00};
  ASSERT_TRUE(set.ReplaceBytes(shortPayload));  // the rest keeps its bits
  EXPECT_EQ(SetBits(set).front(), 8);
  const std::vector<uint8_t> longPayload(4, 0);
  // Four bytes do not fit a set of three. Nothing is copied, not even the part that would fit, so
  // bits 8-23 are still the 16 set ones.
  EXPECT_FALSE(set.ReplaceBytes(longPayload));
  EXPECT_EQ(SetBits(set).size(), 16u);

  BitSet small(8);
  small.SetBit(1);
  set.CopyFrom(small);
  EXPECT_EQ(SetBits(set).front(), 1);
  // Copying from a smaller set replaces only the bits it has: bit 1 from small plus the 16
  // untouched ones make 17. Copying from a larger set is cut to the target's size.
  EXPECT_EQ(SetBits(set).size(), 17u);
  BitSet big(100);
  big.Fill(true);
  small.CopyFrom(big);
  EXPECT_EQ(SetBits(small).size(), 8u);
}

TEST(ConnectionStateSetsTest, PayloadsReplaceTheStartOfTheSetAndOversizeIsDropped) {
  auto config = std::make_unique<CConfigurationData>();
  std::vector<uint8_t> clients(250, 0);
  clients[0] = 0x01;
  // Bit 7 of byte 249 is 249 * 8 + 7 = 1999, the last client.
  clients[249] = 0x80;
  ASSERT_TRUE(config->StoreClientConnectionState(clients));
  EXPECT_EQ(SetBits(config->GetClientConnectionState()), (std::vector<uint16_t>{0, 1999}));
  const uint8_t part[] = {0x02};
  ASSERT_TRUE(config->StoreClientConnectionState(part));
  EXPECT_EQ(SetBits(config->GetClientConnectionState()), (std::vector<uint16_t>{1, 1999}));

  const std::vector<uint8_t> systems(12, 0xFF);
  ASSERT_TRUE(config->StoreSystemConnectionState(systems));
  EXPECT_EQ(SetBits(config->GetSystemConnectionState()).size(), 96u);

  LogCapture log;
  // 251 and 13 bytes are each one more than the set holds, 250 for clients and 12 for systems.
  EXPECT_FALSE(config->StoreClientConnectionState(std::vector<uint8_t>(251, 0)));
  EXPECT_FALSE(config->StoreSystemConnectionState(std::vector<uint8_t>(13, 0)));
  EXPECT_TRUE(log.Contains("Client connection state dropped"));
  EXPECT_TRUE(log.Contains("System connection state dropped"));
  EXPECT_EQ(SetBits(config->GetClientConnectionState()), (std::vector<uint16_t>{1, 1999}));
  EXPECT_EQ(SetBits(config->GetSystemConnectionState()).size(), 96u);
}

TEST(RestoreSetTest, IndexBitsOfOlderServersBecomeLabelBits) {
  CLabelList labels;
  ASSERT_TRUE(Store(labels, MakeLabel(10007, 0, 0, 0, 5)));   // client 5
  ASSERT_TRUE(Store(labels, MakeLabel(10100, 0, 0, 1, 0)));   // party line 0: index 200
  ASSERT_TRUE(Store(labels, MakeLabel(29999, 0, 0, 2, 49)));  // fixed group 49: index 299
  // 38 bytes carry 304 bits for 300 indices, so the last four bits are padding. One byte more is
  // refused below.
  std::vector<uint8_t> payload(38, 0);
  payload[0] = 1 << 5;
  payload[200 / 8] |= 1 << (200 % 8);
  payload[299 / 8] |= 1 << (299 % 8);
  payload[3] = 0xFF;    // indices 24-31 hold no label
  payload[37] |= 0xF0;  // bits 300-303 lie beyond the set
  const auto restore = RestoreSetFromIndexBits(labels, payload);
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->BitCount(), kRestoreSetBits);
  // The result is numbered by label id minus 10000: index 5 belongs to label 10007 and becomes bit
  // 7, index 299 belongs to 29999 and becomes bit 19999. Indices without a label are skipped.
  EXPECT_EQ(SetBits(*restore), (std::vector<uint16_t>{7, 100, 19999}));

  LogCapture log;
  EXPECT_FALSE(RestoreSetFromIndexBits(labels, std::vector<uint8_t>(39, 0)).has_value());
  EXPECT_TRUE(log.Contains("Restore state dropped"));
}

}  // namespace
}  // namespace cp
