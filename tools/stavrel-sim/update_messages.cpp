#include "tools/stavrel-sim/update_messages.h"

#include "tools/stavrel-sim/record_writer.h"

namespace cp::sim {

bool DecodeUpdateRequest(uint16_t identifier, std::span<const uint8_t> p, UpdateRequest& out,
                         std::string& reason) {
  const size_t wanted = identifier == 3 ? 4 : 8;
  if (p.size() < wanted) {
    reason =
        "payload of " + std::to_string(p.size()) + " bytes, expected " + std::to_string(wanted);
    return false;
  }
  out = {};
  out.applicationId = PayloadU32(p, 0);
  if (identifier == 1) out.version = PayloadU32(p, 4);
  if (identifier == 5 || identifier == 7) out.component = PayloadU16(p, 4);
  if (identifier == 7) out.block = PayloadU16(p, 6);
  return true;
}

std::vector<uint8_t> EncodeApplicationId(uint32_t applicationId, uint32_t version) {
  RecordWriter w(8);
  w.U32(0, applicationId);
  w.U32(4, version);
  return w.Take();
}

std::vector<uint8_t> EncodeCompatibilityResponse(uint32_t applicationId, uint32_t version,
                                                 bool compatible, bool updateAvailable) {
  RecordWriter w(10);
  w.U32(0, applicationId);
  w.U32(4, version);
  w.U8(8, compatible ? 1 : 0);
  w.U8(9, updateAvailable ? 1 : 0);
  return w.Take();
}

std::vector<uint8_t> EncodeNotCompatible() {
  return {0, 0};
}

std::vector<uint8_t> EncodeUpdateInfo(uint32_t version, uint32_t totalSize, uint16_t components,
                                      bool optional) {
  RecordWriter w(11);
  w.U32(0, version);
  w.U32(4, totalSize);
  w.U16(8, components);
  w.U8(10, optional ? 1 : 0);
  return w.Take();
}

std::vector<uint8_t> EncodeComponentInfo(std::string_view name, uint32_t size,
                                         uint8_t installerKind) {
  RecordWriter w(kComponentInfoBytes);
  w.Text(2, kComponentNameUnits, name);
  w.U32(204, size);
  w.U8(208, installerKind);
  return w.Take();
}

std::vector<uint8_t> EncodeComponentBlock(uint16_t block, std::span<const uint8_t> data) {
  RecordWriter w(4 + data.size());
  w.U16(0, block);
  w.U16(2, static_cast<uint16_t>(data.size()));
  w.Bytes(4, data);
  return w.Take();
}

size_t ComponentBlockCount(size_t size) {
  return size == 0 ? 1 : (size + kUpdateBlockBytes - 1) / kUpdateBlockBytes;
}

}  // namespace cp::sim
