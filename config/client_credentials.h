// Client credentials the server hands out: login name at byte 2 and
// password at byte 104, each a UTF-16 text of up to 50 characters.
#pragma once

#include <string>
#include <string_view>

#include "config/byte_record.h"

namespace cp {

class ClientCredentials : public ByteRecord<206> {
 public:
  static constexpr size_t kUserNameOffset = 2;
  static constexpr size_t kPasswordOffset = 104;
  static constexpr size_t kFieldUnits = 51;

  std::string UserName() const { return ReadText(kUserNameOffset, kFieldUnits); }
  std::string Password() const { return ReadText(kPasswordOffset, kFieldUnits); }
  void Set(std::string_view userName, std::string_view password) {
    WriteText(kUserNameOffset, kFieldUnits, userName);
    WriteText(kPasswordOffset, kFieldUnits, password);
  }
};

}  // namespace cp
