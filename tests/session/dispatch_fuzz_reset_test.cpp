// The dispatch fuzz target keeps its configuration data from one input to
// the next and puts it back after each: an input must do and leave the same
// whatever ran before it, or a finding would not reproduce from its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/dispatch_fuzz_harness.h"
#include "runtime/byte_order.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"  // ReadFileBytes

namespace cp {
namespace {

struct Input {
  std::string what;
  std::vector<uint8_t> bytes;
  bool changesConfiguration = false;
};

// One record of the harness's input: flags, identifier, parameter, payload.
void Add(std::vector<uint8_t>& input, uint8_t flags, uint16_t id, uint16_t parameter,
         std::vector<uint8_t> payload) {
  const size_t at = input.size();
  input.resize(at + 7);
  input[at] = flags;
  WriteLe16(&input[at + 1], id);
  WriteLe16(&input[at + 3], parameter);
  WriteLe16(&input[at + 5], static_cast<uint16_t>(payload.size()));
  input.insert(input.end(), payload.begin(), payload.end());
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (const auto& e :
       std::filesystem::directory_iterator(test::SourceDir() + "/fuzz/corpus/dispatch")) {
    inputs.push_back({e.path().filename().string(), {}});
    const std::string bytes = test::ReadFileBytes(e.path().string());
    inputs.back().bytes.assign(bytes.begin(), bytes.end());
  }
  EXPECT_FALSE(inputs.empty());

  std::vector<uint8_t> records;
  std::vector<uint8_t> label(300, 0);
  WriteLe16(&label[0], 10005);
  label[6] = 5;  // client 5 of intercom system 0
  Add(records, 2, 2010, 10005, label);
  std::vector<uint8_t> system(100, 0);
  system[0] = 1;
  system[1] = 3;
  system[2] = 'S';
  Add(records, 2, 2011, 1, system);
  std::vector<uint8_t> selectors(38, 0);
  WriteLe16(&selectors[24], 1);
  WriteLe16(&selectors[28], 10005);
  Add(records, 2, 2001, 0, selectors);
  Add(records, 2, 3000, 0, std::vector<uint8_t>(10, 0xFF));
  Add(records, 2, 3004, 0, std::vector<uint8_t>(12, 0x0F));
  Add(records, 2, 2020, 0, {1, 0, 0x15, 0x27, 2, 0});
  Add(records, 2, 2018, 0, std::vector<uint8_t>(200, 0x33));
  Add(records, 6, 2005, 0, std::vector<uint8_t>(400, 0x44));
  inputs.push_back({"records", records, true});

  // The login response names client 1234; its options are stored under it.
  std::vector<uint8_t> client;
  std::vector<uint8_t> response(92, 0);
  WriteLe32(&response[0], 0x03412003);
  WriteLe16(&response[4], 1234);
  response[6] = 'P';
  Add(client, 0x08, 1001, 0, response);
  Add(client, 0x06, 2004, 0, std::vector<uint8_t>(550, 0x55));
  Add(client, 0x06, 2006, 0, std::vector<uint8_t>(50, 0x01));
  inputs.push_back({"client records", client, true});
  return inputs;
}

TEST(DispatchFuzzReset, EveryInputDoesTheSameAfterAnyOtherAsOnAFreshHarness) {
  test::LogCapture quiet;
  const std::vector<Input> inputs = Inputs();
  fuzz::DispatchFuzzHarness used;
  for (int round = 0; round < 2; ++round) {
    for (const Input& input : inputs) {
      fuzz::DispatchFuzzHarness fresh;
      uint64_t left = 0;
      const uint64_t expected = fresh.Run(input.bytes, &left);
      if (input.changesConfiguration) {
        EXPECT_NE(left, fuzz::DispatchFuzzHarness::FreshDigest())
            << input.what << ": changes nothing, so it shows no leak";
      }
      EXPECT_EQ(used.Run(input.bytes, &left), expected) << input.what << " in round " << round;
      EXPECT_TRUE(used.ResetChecked()) << input.what;
      EXPECT_TRUE(fresh.ResetChecked()) << input.what;
    }
  }
}

}  // namespace
}  // namespace cp
