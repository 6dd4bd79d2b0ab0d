/*
 * Lays out message payloads as flat byte records. Nearly every encoder sizes a RecordWriter for
 * the whole payload, writes fields at explicit byte offsets and takes the bytes out. The functions
 * share no state, so they can be called in any order.
 */
#include "tools/stavrel-sim/message_encoders.h"

#include "tools/stavrel-sim/record_writer.h"

namespace cp::sim {

std::vector<uint8_t> EncodeLoginResponse(uint32_t serverVersion, uint16_t client,
                                         std::string_view clientName, std::string_view secondText) {
  RecordWriter w(kLoginResponseBytes);
  w.U32(0, serverVersion);
  w.U16(4, client);
  // 21 characters at two bytes each fill bytes 8 to 49, which is why the second text starts at 50.
  w.Text(8, 21, clientName);
  w.Text(50, 21, secondText);
  return w.Take();
}

std::vector<uint8_t> EncodeLoginRejected(uint8_t reason) {
  return {reason};
}

std::vector<uint8_t> EncodeSelectorStatus(uint16_t label, uint32_t status, uint8_t state) {
  RecordWriter w(9);
  w.U16(0, label);
  // Bytes 2 and 3 are skipped, which puts the status on a four-byte boundary.
  w.U32(4, status);
  w.U8(8, state);
  return w.Take();
}

std::vector<uint8_t> EncodeLabelIndication(uint16_t label, uint8_t flag) {
  RecordWriter w(3);
  w.U16(0, label);
  w.U8(2, flag);
  return w.Take();
}

std::vector<uint8_t> EncodeReleaseRemoteSelector(int16_t client, uint16_t label, uint8_t kind) {
  RecordWriter w(5);
  w.I16(0, client);
  w.U16(2, label);
  w.U8(4, kind);
  return w.Take();
}

std::vector<uint8_t> EncodeCallNotification(uint16_t calling) {
  return EncodeLabelOnly(calling);
}

std::vector<uint8_t> EncodeLabelOnly(uint16_t label) {
  RecordWriter w(2);
  w.U16(0, label);
  return w.Take();
}

std::vector<uint8_t> EncodeMembershipList(uint16_t partyLine, std::span<const uint16_t> members) {
  RecordWriter w(4 + kMembershipEntryBytes * members.size());
  w.U16(0, partyLine);
  // The count field has 16 bits, so a list must not exceed 65535 members.
  w.U16(2, static_cast<uint16_t>(members.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    w.U16(4 + i * kMembershipEntryBytes, members[i]);
    w.U8(6 + i * kMembershipEntryBytes, kMembershipFlagsMember);
  }
  return w.Take();
}

std::vector<uint8_t> EncodeUserInterfaceFile(std::string_view name,
                                             std::span<const uint8_t> bytes) {
  RecordWriter w(kUiFileHeaderBytes + bytes.size());
  w.Text(0, 21, name);
  // The name ends at byte 42 and the size follows at 44. An empty file still yields a full header
  // with size 0.
  w.U32(44, static_cast<uint32_t>(bytes.size()));
  w.Bytes(kUiFileHeaderBytes, bytes);
  return w.Take();
}

std::vector<uint8_t> EncodeSendAudioStatistics(uint32_t received, uint32_t lost) {
  RecordWriter w(8);
  w.U32(0, received);
  w.U32(4, lost);
  return w.Take();
}

std::vector<uint8_t> EncodeDebugFilter(std::span<const uint32_t> words) {
  // No count is written, so the length alone tells the number of words: three words make 12 bytes.
  RecordWriter w(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) w.U32(4 * i, words[i]);
  return w.Take();
}

}  // namespace cp::sim
