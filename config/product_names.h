// Names that make up the panel's folders: the company word is the first
// folder below every settings and data location, the product word names the
// panel's data folder ("<product> Control Panel").
#pragma once

namespace cp {

inline constexpr const char kCompanyName[] = "Ombry";
inline constexpr const char kProductName[] = "Teskal";

}  // namespace cp
