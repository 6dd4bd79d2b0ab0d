#include "session/login/login_messages.h"

#include <algorithm>
#include <cstring>

#include "runtime/text.h"
#include "session/protocol/frame.h"

namespace cp {
namespace {

// Writes up to `maxUnits` UTF-16LE units of `text`; returns units written.
size_t WriteUtf16Units(std::string_view text, uint8_t* out, size_t maxUnits) {
  char16_t units[kLoginTextChars + 1] = {};
  const size_t n = Utf8ToUtf16(text, units, std::min(maxUnits, kLoginTextChars));
  for (size_t i = 0; i < n; ++i) WriteLe16(out + 2 * i, static_cast<uint16_t>(units[i]));
  return n;
}

// A fixed-width UTF-16 field cut to what the payload holds, and to 20 characters.
std::string ReadTextField(std::span<const uint8_t> payload, size_t offset, size_t width) {
  if (payload.size() <= offset) return {};
  const size_t n = std::min(width, payload.size() - offset) & ~size_t{1};
  return Utf8Cut(ReadUtf16Field(payload.subspan(offset, n)), kLoginTextChars);
}

}  // namespace

std::string EncodeLoginName(std::string_view name, std::span<uint8_t, kLoginNameFieldBytes> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  const size_t n = WriteUtf16Units(name, out.data(), kLoginTextChars);
  std::u16string units(n, u'\0');
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(ReadLe16(out.data() + 2 * i));
  return Utf16ToUtf8(units);
}

void EncodePasswordBuffer(std::string_view password, std::span<uint8_t, kPasswordBufferBytes> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  WriteUtf16Units(password, out.data(), kLoginTextChars);
}

uint8_t LoginClientType(uint8_t panelModel, bool isHardwarePanel, const VersionRecord& server) {
  if (!isHardwarePanel) return kDesktopPanelClientType;
  if ((panelModel == 21 || panelModel == 22) && IsVersionBelow(server, 4, 0, 0, 202)) return 20;
  return panelModel;
}

void BuildLoginRequest(std::span<uint8_t, kLoginRequestBytes> out, uint8_t clientType,
                       std::string_view loginName,
                       std::span<const uint8_t, kPasswordFieldBytes> passwordField,
                       int64_t currentTimeSeconds) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  out[0] = clientType;
  EncodeLoginName(loginName, out.subspan<4, kLoginNameFieldBytes>());
  std::memcpy(out.data() + 44, passwordField.data(), kPasswordFieldBytes);
  const auto t = static_cast<uint64_t>(currentTimeSeconds);
  WriteLe32(out.data() + 84, static_cast<uint32_t>(t));
  WriteLe32(out.data() + 88, static_cast<uint32_t>(t >> 32));
}

std::optional<LoginResponse> ParseLoginResponse(std::span<const uint8_t> payload) {
  if (payload.size() < 6) return std::nullopt;
  LoginResponse r;
  r.serverVersionWord = ReadLe32(payload.data());
  r.clientNumber = ReadLe16(payload.data() + 4);
  r.clientName = ReadTextField(payload, 8, 42);
  r.secondClientText = ReadTextField(payload, 50, 42);
  return r;
}

const char* LoginRejectionText(std::span<const uint8_t> payload) {
  const int code = payload.empty() ? 0 : payload[0];
  switch (code) {
    case 1:
      return "Provided login name and/or password is invalid!";
    case 2:
      return "User is already logged on to the system!";
    case 3:
      return "Software version is not compatible with Server!";
    case 4:
      return "Login privelege has been disabled!";
    case 5:
      return "User name can only be used with a Device Interface!";
    default:
      return "Login rejected!";
  }
}

}  // namespace cp
