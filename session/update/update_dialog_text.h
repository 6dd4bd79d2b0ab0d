// What the update dialog shows, without its window: the optional-update
// question, the download's caption and lines, and the progress bar's value
// from the byte counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp {

inline constexpr char kUpdateQuestionCaption[] = "Control Panel";
inline constexpr char kUpdateQuestionText[] =
    "An updated version is available. Do you wish to download it?";
inline constexpr char kUpdateDialogCaption[] = "Control Panel Update";
// The progress bar's range: 0 to this many steps.
inline constexpr int kUpdateProgressSteps = 1000;

// "setup.sh (120 kB)": the component being fetched and its size in whole kB.
std::string UpdateDownloadingText(std::string_view component, uint32_t bytes);

// The bar's value, 0 to kUpdateProgressSteps: the share of the announced
// bytes received so far (0 while nothing is announced; never beyond the
// end, whatever a server counts).
int UpdateProgressValue(uint32_t bytesReceived, uint32_t totalBytes);

// "The update was not installed: the signature does not match."
std::string UpdateNotInstalledText(std::string_view reason);

}  // namespace cp
