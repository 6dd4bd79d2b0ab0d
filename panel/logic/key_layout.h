// Arithmetic of the key panel without a toolkit: scales, image rescaling,
// colours, the places of the control keys, the selector keys in rows and
// pages, hit testing, the window size in whole key columns, the compact
// window region, the volume slider and the choice between built-in and
// server-supplied images.
//
// A front-end fills the plain input structs from its keys, calls these
// functions and applies the outputs; nothing here keeps key objects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/user_interface_settings.h"
#include "panel/logic/panel_key.h"
#include "panel/logic/panel_types.h"
#include "panel/logic/scheme_tables.h"
#include "session/protocol/version.h"

namespace cp {

// --- Scales ------------------------------------------------------------------

// "Medium" -> 150, "Large" -> 200, any other text -> 100 (percent).
int SchemeScale(std::string_view graphicScheme);
// Selector scaling (percent) applied on top of the scheme, integer division.
int SelectorScale(int selectorScaling, int schemeScale);
// "Classic" -> Classic, "Modern Plus" -> Modern Plus, anything else Modern.
SelectorStyle SelectorStyleFromText(std::string_view text);
// A design length drawn at `scale` percent (integer division).
constexpr int ScaleLength(int length, int scale) {
  return length * scale / 100;
}

struct PixelSize {
  int width = 0;
  int height = 0;
  constexpr bool operator==(const PixelSize&) const = default;
};

// Size of an image drawn for `baseScale` when shown at `targetScale`: the
// percentage first, then the size, both in integer arithmetic.
constexpr int RescaledLength(int length, int targetScale, int baseScale) {
  return baseScale <= 0 ? 0 : (targetScale * 100 / baseScale) * length / 100;
}
PixelSize RescaledImageSize(PixelSize image, int targetScale, int baseScale);
// One cell of `strip` whose image has `image` pixels, shown at `targetScale`.
// An image that failed to load (size 0) gives an empty cell.
PixelSize StripCellSize(const StripGrid& strip, PixelSize image, int targetScale);

// --- Colours -----------------------------------------------------------------

// True when (major, minor, build, revision) of `v` is below the one given.
bool VersionPartsBelow(const VersionRecord& v, uint16_t major, uint16_t minor, uint16_t build,
                       uint16_t revision);
// True when the server's colours carry an alpha byte to be interpreted:
// servers below 4.0.1.0 and from 4.0.6.0 on.
bool ServerColoursNeedConversion(const VersionRecord& serverVersion);
// A server colour as drawn: converted (below 0x01000000 -> none, black ->
// 0x010101) when the version asks for it, else taken as it is.
uint32_t ConvertServerColour(uint32_t value, const VersionRecord& serverVersion);

// The colours and spacing of `style` once the server's user-interface
// settings are applied. Classic keeps its own colours and takes only the
// spacing (less 4, not below 0); the other styles take every server colour
// and the spacing as sent.
SchemeColours ApplyUserInterfaceSettings(SelectorStyle style, const UserInterfaceSettings& settings,
                                         const VersionRecord& serverVersion);
// Overrides the indication colours with the two rendering values of the
// server addresses record (taken as they are) unless both are 0.
SchemeColours ApplyIndicationColours(SchemeColours colours,
                                     std::pair<uint32_t, uint32_t> renderingValues);

// --- Control keys --------------------------------------------------------------

struct ControlKeyInput {
  bool exists = false;
  bool hiddenByOption = false;
  PixelSize size;  // the key's cell (for key 10 the thumb)
};

struct ControlLayoutInput {
  std::array<ControlKeyInput, kControlKeyCount> keys{};
  PixelSize volumeTrack;  // cell of the volume track
  int schemeScale = 100;
  int designWidth = 0;  // scaled width of the bottom bar image
  int clientWidth = 0;
  int clientHeight = 0;
  int bottomBarHeight = 0;  // scaled height of the bottom bar image
};

struct ControlLayoutOutput {
  std::array<KeyRect, kControlKeyCount> rects{};
  KeyRect volumeTrack;
  bool logoHiddenByOption = false;
  int nextFeatureX = 0;  // where a further bottom-bar feature key would go
};

ControlLayoutOutput LayoutControlKeys(const ControlLayoutInput& in);

// Slider of key 10: left edge of the thumb for `percent`, and the percent a
// thumb at `thumbLeft` reports (0-100).
int VolumeThumbLeft(const KeyRect& track, int thumbWidth, int percent);
int VolumeThumbPercent(const KeyRect& track, int thumbWidth, int thumbLeft);

// --- Selector keys -------------------------------------------------------------

enum class EmptyStyle : uint8_t { kNone, kBlank, kRowBreak, kPageBreak };

struct SelectorKeyInput {
  bool exists = false;
  bool hiddenByOption = false;
  EmptyStyle empty = EmptyStyle::kNone;
  int zones = 1;  // 2 or 3 for talk-and-listen keys
  PixelSize cell;
};

// The layout's view of a selector key drawn in `cell`.
SelectorKeyInput LayoutInputOf(const PanelKey& key, PixelSize cell);

struct SelectorKeyOutput {
  KeyRect rect;
  std::array<KeyRect, 3> zones{};
  bool onPage = false;
};

struct SelectorArea {
  KeyRect rect;  // the selector area inside the client rectangle
  int spacingHorizontal = 0;
  int spacingVertical = 0;
};

inline constexpr int kSelectorAreaInset = 2;

// Where each page begins (index into the input) and whether more pages exist.
struct SelectorPages {
  std::vector<int> starts;  // first key index of every page; at least one entry
  int PageOf(int keyIndex) const;
};

// Splits the keys into pages for `area`.
SelectorPages PaginateSelectors(std::span<const SelectorKeyInput> keys, const SelectorArea& area);

struct SelectorLayoutOutput {
  std::vector<SelectorKeyOutput> keys;  // one per input
  SelectorPages pages;
  int page = 0;  // the page laid out (clamped to the pages that exist)
  bool hasNextPage = false;
  bool notFirstPage = false;
};

// Lays out page `page`; with `bringIntoView` (an input index) the page that
// holds that key instead.
SelectorLayoutOutput LayoutSelectors(std::span<const SelectorKeyInput> keys,
                                     const SelectorArea& area, int page,
                                     std::optional<int> bringIntoView = std::nullopt);

// The press zones of a key: its halves (2) or thirds (3); one zone is the key.
std::array<KeyRect, 3> KeyZones(const KeyRect& rect, int zones);

// --- Hit test --------------------------------------------------------------------

struct HitCandidate {
  int key = -1;
  KeyRect rect;
  // An outline to test instead of the rectangle, in window coordinates.
  std::function<bool(int x, int y)> outline;
};

// The caller passes the keys that exist, are shown and not hidden, in key
// order, selector keys only up to the last one in use. Tests every
// candidate in order; when two claim the point, logs
// "WARNING: Bitmap %d overlaps with %d!" and the later one wins.
int HitTest(std::span<const HitCandidate> candidates, int x, int y);

// --- Window size -----------------------------------------------------------------

struct WindowSizeInput {
  int columns = 0;  // selectors per row
  PixelSize key;    // one selector key
  int spacingHorizontal = 0;
  int spacingVertical = 0;
  int sideMargins = 0;
  int topBarHeight = 0;
  int bottomBarHeight = 0;
  int workAreaHeight = 0;  // of the monitor that holds the window
  // The visible selector keys in order; row and page breaks count.
  std::span<const SelectorKeyInput> keys;
};

inline constexpr int kWindowFrameAllowance = 8;
inline constexpr int kMinimumColumns = 3;

// Rows the keys need in `columns` columns, stopping at the page that no
// longer fits `maxRows`.
int SelectorRowsNeeded(std::span<const SelectorKeyInput> keys, int columns, int maxRows);
// Width and height of the window for `columns` selectors per row (for a
// maximised window, pass the columns that fit the monitor's width).
PixelSize WindowSizeForColumns(const WindowSizeInput& in);
// Whole key columns that fit a window `windowWidth` wide.
int ColumnsForWidth(int windowWidth, int keyWidth, int spacingHorizontal, int sideMargins);

// Which edge a point acts as while the control keys are shown: 1 to 6
// pixels inside the left or right client edge, below the top bar and above
// the bottom bar.
enum class SizingEdge : uint8_t { kNone, kLeft, kRight };
SizingEdge SizingEdgeAt(const KeyRect& client, int topBarHeight, int bottomBarHeight,
                        bool controlsShown, int x, int y);

// Region of the window with the caption and the control keys hidden.
KeyRect CompactWindowRegion(const KeyRect& client, int topBarHeight, int bottomBarHeight);

// --- Images the server supplies ------------------------------------------------

enum ServerImageSlot : int {
  kImageSelectorArea = 0,
  kImageKeyBackground = 1,
  kImageLogo = 2,
};

struct ServerImageDecision {
  enum class Action : uint8_t {
    kBuiltIn,      // use `builtIn`
    kLoadFile,     // load `path` as an image made for 200 %
    kRequestFile,  // send `requestPayload` as USER_INTERFACE_FILE_REQUEST; keep the image
    kKeepCurrent,  // unusable name: logged, nothing requested
  };
  Action action = Action::kBuiltIn;
  StripGrid builtIn;
  std::string path;
  std::vector<uint8_t> requestPayload;  // 21 UTF-16LE units
};

inline constexpr int kServerImageBaseScale = 200;
inline constexpr size_t kServerImageNameChars = 20;

// Reads the 16-bit checksum of file `name` in `folder`; false when missing.
using ChecksumReader =
    std::function<bool(const std::string& name, const std::string& folder, uint16_t& sum)>;

ServerImageDecision DecideServerImage(int slot, const ImageFile& file,
                                      const std::string& dataFolder, int schemeScale,
                                      const ChecksumReader& readChecksum);

}  // namespace cp
