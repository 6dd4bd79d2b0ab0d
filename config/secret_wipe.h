// Overwriting the memory that held a secret (the login password) once it is
// no longer needed, so that a later reader of the process's memory (a core
// file, a debugger, a swap image) finds zeros there instead.
//
// explicit_bzero is used because a plain memset before a buffer dies is a
// dead store the compiler may drop. A string is wiped over its whole
// capacity: what it held before a shorter value was assigned stays there.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace cp {

inline void WipeBytes(void* data, size_t bytes) {
  if (data != nullptr && bytes != 0) ::explicit_bzero(data, bytes);
}

// Zeros every byte `s` owns (its small-string buffer or its heap block) and
// leaves it empty.
inline void WipeString(std::string& s) {
  s.resize(s.capacity());  // never reallocates: the zeros land in the same block
  WipeBytes(s.data(), s.size());
  s.clear();
}

template <typename T>
requires std::is_trivially_copyable_v<T>
void WipeVector(std::vector<T>& v) {
  v.resize(v.capacity());
  WipeBytes(v.data(), v.size() * sizeof(T));
  v.clear();
}

inline void WipeStrings(std::vector<std::string>& words) {
  for (std::string& w : words) WipeString(w);
}

// Wipes the string it watches when the scope ends, on every path out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { WipeString(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace cp
