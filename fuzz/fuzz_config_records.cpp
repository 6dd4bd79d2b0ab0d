// Feeds hostile payloads to every store of the configuration container and
// then reads everything back, checking the catalogue's own invariants.
//
// Input: a sequence of operations, each
//   [kind:1][argument:2 LE][length:2 LE][payload:length (cut to what is left)]
// The container is reset between inputs, so every crash reproduces from its
// input alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "config/configuration_data.h"
#include "config/restore_set.h"
#include "runtime/log.h"

namespace {

using cp::BitSet;
using cp::CConfigurationData;

size_t g_sink = 0;
volatile size_t g_result = 0;  // keeps the reads from being optimised away

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Reader {
  std::span<const uint8_t> data;
  bool Empty() const { return data.empty(); }
  uint8_t U8() {
    if (data.empty()) return 0;
    const uint8_t v = data[0];
    data = data.subspan(1);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, data.size());
    auto out = data.first(n);
    data = data.subspan(n);
    return out;
  }
};

// Label IDs mostly inside the range, sometimes anything at all.
int LabelIdFrom(uint16_t arg) {
  if (arg & 0x8000) return static_cast<int16_t>(arg);
  return 9990 + arg % 20020;
}

void WalkBitSet(const BitSet& set) {
  size_t n = 0;
  for (uint16_t b = set.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit; b = set.NextSetBit(b)) {
    Check(b < set.BitCount() && set.TestBit(b));
    Check(++n <= set.BitCount());
  }
  g_sink += n;
}

void ReadEverything(const CConfigurationData& c, std::vector<uint16_t>& clients) {
  // Every label a walk meets sits where its record says, and the walk ends.
  int id = cp::kNoLabel, visited = 0;
  while (c.NextLabel(id, 0, 0, 0, true) != cp::kNoLabel) {
    Check(++visited <= cp::kLabelCapacity);
    const auto address = c.GetLabelAddress(id);
    Check(address.has_value());
    Check(c.LabelAt(address->type, address->system, address->kind, address->index) == id);
    g_sink += c.GetLabelText(id, visited % 3, visited & 1).size();
    g_sink += c.GetLabelDescription(id).size() + c.GetLabelTypeName(id, true).size();
    int32_t text = 0, background = 0;
    c.GetLabelColours(id, text, background);
    g_sink += static_cast<size_t>(text ^ background) + c.TestLabelOption(id, visited % 9 - 1);
  }
  Check(visited <= c.LabelCount());
  for (int n = -1; n < 350; n += 7) g_sink += static_cast<size_t>(c.LabelFromRestoreIndex(n));

  int position = cp::CSystemList::kStartPosition, type = 0, number = 0, systems = 0;
  while (c.NextSystem(position, type, number)) {
    Check(++systems <= cp::CSystemList::kMaxEntries);
    g_sink += c.GetSystemName(type, number).size();
  }
  const auto image = c.GetSystemEntries();
  Check(image.bytes.size() == static_cast<size_t>(image.count) * cp::SystemEntry::kSize);

  const cp::SelectorConfiguration s = c.GetSelectorConfigurationRecord();
  const int count = s.GetSelectorCount();
  Check(count >= 0 && count <= cp::SelectorConfiguration::kMaxSelectors);
  Check(c.GetSelectorConfiguration().size() == 28 + 10 * static_cast<size_t>(count));
  if (count > 0) {
    const int label = s.GetSelectorLabel(0);
    for (int p = s.FindSelector(label, 3); p != -1; p = s.FindSelector(label, 3, p)) {
      Check(s.GetSelectorLabel(p) == label);
    }
    g_sink += static_cast<size_t>(c.GetSelectorGain(label));
  }
  const auto addresses = c.GetServerAddresses();
  g_sink += addresses.GetRtspPort() + addresses.GetAudioPort(1) + addresses.GetPrimaryAddress();
  const auto ui = c.GetUserInterfaceSettings();
  for (int i = -1; i < 10; ++i) g_sink += cp::InterpretColour(ui.GetUiColour(i));
  g_sink += ui.GetImageFile(2).name.size();
  for (uint16_t client : clients) {
    g_sink += c.GetClientOptionsRecord(client).size() + c.GetAudioOptions(client).GetSampleRate();
    g_sink += c.GetFeaturePermission(client, client % 17 - 1);
  }
  g_sink += c.GetClientCredentials().UserName().size();
  WalkBitSet(c.GetClientConnectionState());
  WalkBitSet(c.GetSystemConnectionState());
  g_result = g_sink;
}

void Reset(CConfigurationData& c, std::vector<uint16_t>& clients) {
  c.ClearLabels();
  c.ResetSystems();
  c.StoreSelectorConfiguration(cp::SelectorConfiguration{}.Bytes());
  c.StoreServerAddresses(cp::ServerAddresses{}.Bytes());
  c.StoreUserInterfaceSettings(cp::UserInterfaceSettings{}.Bytes());
  c.StoreSelectorVolumeGains(cp::SelectorVolumeGains{}.Bytes());
  c.StoreClientCredentials({});
  c.StoreClientConnectionState(std::vector<uint8_t>(250, 0));
  c.StoreSystemConnectionState(std::vector<uint8_t>(12, 0));
  for (uint16_t client : clients) {
    c.StoreAudioOptions(client, cp::AudioOptions{}.Bytes());
    c.StoreClientOptions(client, cp::ClientOptions{}.Bytes());
  }
  clients.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CConfigurationData* config = [] {
    cp::SetDebugChannel([](const char*) {});
    return new CConfigurationData();
  }();
  static std::vector<uint16_t> clients;
  CConfigurationData& c = *config;
  Reset(c, clients);

  Reader in{std::span<const uint8_t>(data, size)};
  while (!in.Empty()) {
    const uint8_t kind = in.U8();
    const uint16_t arg = in.U16();
    const auto payload = in.Take(in.U16());
    const int client = static_cast<int16_t>(arg);
    if (client >= 0 && client < CConfigurationData::kClientCount && clients.size() < 64) {
      clients.push_back(static_cast<uint16_t>(client));
    }
    switch (kind % 14) {
      case 0:
        c.StoreLabelInfo(LabelIdFrom(arg), payload);
        break;
      case 1:
        c.StoreSystemList(static_cast<int16_t>(arg), payload);
        break;
      case 2:
        c.StoreSelectorConfiguration(payload);
        break;
      case 3:
        c.StoreServerAddresses(payload);
        break;
      case 4:
        c.StoreUserInterfaceSettings(payload);
        break;
      case 5:
        c.StoreAudioOptions(client, payload);
        break;
      case 6:
        c.StoreClientOptions(client, payload);
        break;
      case 7:
        c.StoreSelectorVolumeGains(payload);
        break;
      case 8:
        c.StoreClientCredentials(payload);
        break;
      case 9:
        c.StoreClientConnectionState(payload);
        break;
      case 10:
        c.StoreSystemConnectionState(payload);
        break;
      case 11:
        if (auto set = cp::RestoreSetFromIndexBits(c, payload)) WalkBitSet(*set);
        break;
      case 12: {  // panel edits of the selector layout
        int position = static_cast<int16_t>(arg);
        c.InsertSelector(position, LabelIdFrom(arg), arg & 3);
        c.RemoveSelector(payload.empty() ? -1 : payload[0]);
        c.SetSelectorsPerRow(arg & 0xFF);
        c.SetHideDisabledSelectors(client, arg & 1);
        break;
      }
      default: {  // a label message with every field chosen by the input
        int id = LabelIdFrom(arg);
        c.NextLabel(id, arg & 3, (arg >> 2) & 0xFF, arg >> 10, (arg & 1) != 0);
        break;
      }
    }
  }
  ReadEverything(c, clients);
  return 0;
}
