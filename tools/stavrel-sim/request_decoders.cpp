#include "tools/stavrel-sim/request_decoders.h"

#include <algorithm>
#include <cstring>

#include "runtime/text.h"
#include "tools/stavrel-sim/record_writer.h"
#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {
namespace {

bool SizeAtLeast(std::span<const uint8_t> p, size_t wanted, std::string& reason) {
  if (p.size() >= wanted) return true;
  reason = "payload of " + std::to_string(p.size()) + " bytes, expected " + std::to_string(wanted);
  return false;
}

bool IsLabelId(int value) {
  return value >= kFirstLabelId && value <= kLastLabelId;
}

}  // namespace

bool DecodeLoginRequest(std::span<const uint8_t> p, LoginRequest& out, std::string& reason) {
  if (!SizeAtLeast(p, kLoginRequestMinBytes, reason)) return false;
  out.clientType = p[0];
  out.login = ReadUtf16Field(p.subspan(4, 40));
  std::memcpy(out.passwordField.data(), p.data() + 44, kPasswordFieldBytes);
  out.time = 0;
  if (p.size() >= 92) {
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i) t = (t << 8) | p[84 + i];
    out.time = static_cast<int64_t>(t);
  }
  if (out.login.empty()) {
    reason = "empty login name";
    return false;
  }
  return true;
}

bool DecodeSelectorRequest(std::span<const uint8_t> p, bool labelOnlyAllowed, SelectorRequest& out,
                           std::string& reason) {
  if (p.size() == 2 && labelOnlyAllowed) {
    out = {};
  } else if (!SizeAtLeast(p, 4, reason)) {
    return false;
  }
  out.label = PayloadU16(p, 0);
  if (p.size() >= 4) {
    out.function = p[2] & 0x0F;
    out.dimExempt = (p[2] & 0x10) != 0;
    if (out.function < kFunctionTalk || out.function > kFunctionBoth) {
      reason = "selector function " + std::to_string(out.function);
      return false;
    }
  }
  if (!IsLabelId(out.label)) {
    reason = "label " + std::to_string(out.label) + " outside 10000..29999";
    return false;
  }
  return true;
}

bool DecodeDialRequest(std::span<const uint8_t> p, DialRequest& out, std::string& reason) {
  if (!SizeAtLeast(p, 102, reason)) return false;
  out.label = static_cast<int16_t>(PayloadU16(p, 0));
  out.digits = ReadUtf16Field(p.subspan(2, 100));
  if (!IsLabelId(out.label)) {
    reason = "label " + std::to_string(out.label) + " outside 10000..29999";
    return false;
  }
  return true;
}

bool DecodeVolumeStep(std::span<const uint8_t> p, VolumeStepRequest& out, std::string& reason) {
  if (!SizeAtLeast(p, 4, reason)) return false;
  out.label = static_cast<int16_t>(PayloadU16(p, 0));
  out.step = static_cast<int16_t>(PayloadU16(p, 2));
  if (out.label != -1 && !IsLabelId(out.label)) {
    reason = "label " + std::to_string(out.label);
    return false;
  }
  if (out.step != 1 && out.step != -1) {
    reason = "step " + std::to_string(out.step);
    return false;
  }
  return true;
}

bool DecodeUserInterfaceFileRequest(std::span<const uint8_t> p, std::string& name,
                                    std::string& reason) {
  if (!SizeAtLeast(p, 42, reason)) return false;
  name = ReadUtf16Field(p.subspan(0, 42));
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string::npos || Utf8Length(name) > 20) {
    reason = "file name '" + name + "' is not a plain name of at most 20 characters";
    return false;
  }
  return true;
}

bool DecodeMembershipUpdate(std::span<const uint8_t> p, MembershipUpdate& out,
                            std::string& reason) {
  if (!SizeAtLeast(p, 4, reason)) return false;
  out.partyLine = PayloadU16(p, 0);
  const uint16_t count = PayloadU16(p, 2);
  if (count > kMaxClients) {
    reason = "member count " + std::to_string(count) + " above 2000";
    return false;
  }
  if (!SizeAtLeast(p, 4 + 10 * static_cast<size_t>(count), reason)) return false;
  out.members.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint16_t client = PayloadU16(p, 4 + 10 * i);
    if (client >= kMaxClients) {
      reason = "member client " + std::to_string(client) + " above 1999";
      return false;
    }
    if (std::find(out.members.begin(), out.members.end(), client) == out.members.end()) {
      out.members.push_back(client);
    }
  }
  return true;
}

bool DecodeLoginEnable(std::span<const uint8_t> p, LoginEnableRequest& out, std::string& reason) {
  if (!SizeAtLeast(p, 3, reason)) return false;
  out.label = PayloadU16(p, 0);
  out.enable = p[2] != 0;
  if (!IsLabelId(out.label)) {
    reason = "label " + std::to_string(out.label);
    return false;
  }
  return true;
}

bool DecodeReleaseRemote(std::span<const uint8_t> p, ReleaseRemoteRequest& out,
                         std::string& reason) {
  if (!SizeAtLeast(p, 4, reason)) return false;
  out.remoteClient = PayloadU16(p, 0);
  out.ownLabel = PayloadU16(p, 2);
  if (out.remoteClient >= kMaxClients) {
    reason = "client " + std::to_string(out.remoteClient);
    return false;
  }
  return true;
}

bool DecodeClientStatistics(std::span<const uint8_t> p, ClientStatistics& out,
                            std::string& reason) {
  if (!SizeAtLeast(p, 22, reason)) return false;
  out.packetsReceived = PayloadU32(p, 0);
  out.packetsLost = PayloadU32(p, 4);
  out.bytesReceived = PayloadU32(p, 8);
  out.bytesSent = PayloadU32(p, 12);
  out.systemLoad = p[16];
  out.processLoad = p[17];
  out.arrivalDeviation = PayloadU16(p, 18);
  out.jitterBuffer = PayloadU16(p, 20);
  return true;
}

bool DecodeAssignmentFilter(std::span<const uint8_t> p, AssignmentFilter& out,
                            std::string& reason) {
  if (!SizeAtLeast(p, 3, reason)) return false;
  out.system = p[0];
  out.subsystem = p[1];
  out.category = p[2];
  return true;
}

}  // namespace cp::sim
