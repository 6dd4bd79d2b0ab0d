#include "panel/logic/key_layout.h"

#include <algorithm>

#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {

using namespace control_key;

// --- Scales ------------------------------------------------------------------

int SchemeScale(std::string_view graphicScheme) {
  if (graphicScheme == "Medium") return 150;
  if (graphicScheme == "Large") return 200;
  return 100;
}

int SelectorScale(int selectorScaling, int schemeScale) {
  return selectorScaling * schemeScale / 100;
}

SelectorStyle SelectorStyleFromText(std::string_view text) {
  if (text == "Classic") return SelectorStyle::kClassic;
  if (text == "Modern Plus") return SelectorStyle::kModernPlus;
  return SelectorStyle::kModern;
}

PixelSize RescaledImageSize(PixelSize image, int targetScale, int baseScale) {
  return {RescaledLength(image.width, targetScale, baseScale),
          RescaledLength(image.height, targetScale, baseScale)};
}

PixelSize StripCellSize(const StripGrid& strip, PixelSize image, int targetScale) {
  if (strip.columns <= 0 || strip.rows <= 0) return {};
  const PixelSize scaled = RescaledImageSize(image, targetScale, strip.baseScale);
  if (scaled.width <= 0 || scaled.height <= 0) return {};
  return {scaled.width / strip.columns, scaled.height / strip.rows};
}

// --- Colours -----------------------------------------------------------------

bool VersionPartsBelow(const VersionRecord& v, uint16_t major, uint16_t minor, uint16_t build,
                       uint16_t revision) {
  const std::array<uint16_t, 4> have{v.major, v.minor, v.build, v.revision};
  const std::array<uint16_t, 4> want{major, minor, build, revision};
  return have < want;
}

bool ServerColoursNeedConversion(const VersionRecord& serverVersion) {
  return VersionPartsBelow(serverVersion, 4, 0, 1, 0) ||
         !VersionPartsBelow(serverVersion, 4, 0, 6, 0);
}

uint32_t ConvertServerColour(uint32_t value, const VersionRecord& serverVersion) {
  return ServerColoursNeedConversion(serverVersion) ? InterpretColour(value) : value;
}

SchemeColours ApplyUserInterfaceSettings(SelectorStyle style, const UserInterfaceSettings& settings,
                                         const VersionRecord& serverVersion) {
  SchemeColours c = StyleDefaultColours(style);
  const SelectorSpacing spacing = settings.GetSelectorSpacing();
  if (style == SelectorStyle::kClassic) {
    c.spacingVertical = std::max(0, static_cast<int>(spacing.vertical) - 4);
    c.spacingHorizontal = std::max(0, static_cast<int>(spacing.horizontal) - 4);
    return c;
  }
  auto colour = [&](int index) {
    return ConvertServerColour(settings.GetUiColour(index), serverVersion);
  };
  c.topBar = colour(0);
  c.bottomBar = colour(1);
  c.selectorArea = colour(2);
  c.keyText = colour(3);
  c.keyBackground = colour(4);
  c.indicationText = colour(5);
  c.indicationBackground = colour(6);
  c.disabledText = colour(7);
  c.disabledBackground = colour(8);
  c.spacingVertical = spacing.vertical;
  c.spacingHorizontal = spacing.horizontal;
  return c;
}

SchemeColours ApplyIndicationColours(SchemeColours colours,
                                     std::pair<uint32_t, uint32_t> renderingValues) {
  if (renderingValues.first != 0 || renderingValues.second != 0) {
    colours.indicationText = renderingValues.first;
    colours.indicationBackground = renderingValues.second;
  }
  return colours;
}

// --- Control keys --------------------------------------------------------------

namespace {

KeyRect At(int left, int top, PixelSize size) {
  return KeyRect{left, top, left + size.width, top + size.height};
}

}  // namespace

ControlLayoutOutput LayoutControlKeys(const ControlLayoutInput& in) {
  ControlLayoutOutput out;
  const int s = in.schemeScale;
  auto S = [s](int length) { return ScaleLength(length, s); };
  const int extra = in.clientWidth - in.designWidth;  // right-anchored keys move by this
  const int bottomTop = in.clientHeight - in.bottomBarHeight;
  auto place = [&](int key, int left, int top) {
    if (in.keys[key].exists) out.rects[key] = At(left, top, in.keys[key].size);
  };
  auto placeRightEdge = [&](int key, int right, int top) {
    place(key, right - in.keys[key].size.width, top);
  };

  // Top bar: window buttons anchored right, the tool keys from the centre.
  place(kKeyMinimise, S(279) + extra, S(3));
  place(kKeyMaximise, S(294) + extra, S(3));
  place(kKeyClose, S(310) + extra, S(3));
  const int toolLeft = in.clientWidth / 2 - S(30);
  place(kKeyConfiguration, toolLeft, S(2));
  place(kKeyUnused6, toolLeft + S(22), S(2));
  place(kKeyStatistics, toolLeft + 2 * S(22), S(2));

  // Bottom bar.
  place(kKeyMicrophone, S(7), bottomTop + S(7));
  place(kKeyMicrophoneSelect, S(52), bottomTop + S(7));
  place(kKeySpeaker, S(87), bottomTop + S(7));
  if (in.keys[kKeyVolume].exists) {
    out.volumeTrack = At(S(132), bottomTop + S(12), in.volumeTrack);
    place(kKeyVolume, S(132) + 45, bottomTop + S(12));
  }
  placeRightEdge(kKeyLogo, S(300) + extra, bottomTop + S(3));
  placeRightEdge(kKeyLogout, S(327) + extra, bottomTop + S(8));
  placeRightEdge(kKeyTitle, S(325) + extra, bottomTop + S(32));

  const ControlKeyInput& volume = in.keys[kKeyVolume];
  const int featureStart = volume.exists && !volume.hiddenByOption ? 210 : 130;
  int placed = 0;
  for (int key = kKeyPartyLine; key <= kKeyDialPad; ++key) {
    const ControlKeyInput& k = in.keys[key];
    if (!k.exists || k.hiddenByOption) continue;
    place(key, S(featureStart + 35 * placed), bottomTop + S(7));
    ++placed;
  }
  out.nextFeatureX = S(featureStart + 35 * placed);
  out.logoHiddenByOption = in.keys[kKeyLogo].exists && out.rects[kKeyLogo].left < out.nextFeatureX;
  return out;
}

int VolumeThumbLeft(const KeyRect& track, int thumbWidth, int percent) {
  percent = std::clamp(percent, 0, 100);
  return track.left + std::max(0, track.Width() - thumbWidth) * percent / 100;
}

int VolumeThumbPercent(const KeyRect& track, int thumbWidth, int thumbLeft) {
  const int travel = track.Width() - thumbWidth;
  if (travel <= 0) return 0;
  return std::clamp((thumbLeft - track.left) * 100 / travel, 0, 100);
}

// --- Selector keys -------------------------------------------------------------

namespace {

bool Placeable(const SelectorKeyInput& k) {
  return k.exists && !k.hiddenByOption;
}
bool Visible(const SelectorKeyInput& k) {
  return Placeable(k) && k.empty == EmptyStyle::kNone;
}

// Lays out one page starting at `start`; writes placements into `out` (when
// given) and returns the index at which the next page starts (keys.size()
// when the keys end on this page).
size_t LayPage(std::span<const SelectorKeyInput> keys, const SelectorArea& area, size_t start,
               std::vector<SelectorKeyOutput>* out) {
  const int left = area.rect.left + kSelectorAreaInset;
  const int right = area.rect.right - kSelectorAreaInset;
  const int bottom = area.rect.bottom - kSelectorAreaInset;
  int x = left;
  int y = area.rect.top + kSelectorAreaInset;
  int rowHeight = 0;
  int lastHeight = 0;
  bool rowUsed = false;
  bool pageUsed = false;
  auto newRow = [&] {
    y += (rowHeight > 0 ? rowHeight : lastHeight) + area.spacingVertical;
    x = left;
    rowHeight = 0;
    rowUsed = false;
  };
  for (size_t i = start; i < keys.size(); ++i) {
    const SelectorKeyInput& k = keys[i];
    if (!Placeable(k)) continue;
    if (k.empty == EmptyStyle::kRowBreak) {
      newRow();
      if (out != nullptr) (*out)[i].onPage = true;
      continue;
    }
    if (k.empty == EmptyStyle::kPageBreak) {
      if (out != nullptr) (*out)[i].onPage = true;
      return i + 1;
    }
    const int w = k.cell.width;
    const int h = k.cell.height;
    if (w <= 0 || h <= 0) {
      // A key whose image failed takes no room.
      if (out != nullptr) {
        (*out)[i].rect = KeyRect{x, y, x, y};
        (*out)[i].onPage = true;
      }
      continue;
    }
    // Wrap only when this key needs the room; a key at the start of a row
    // or of a page is placed whatever its size, so every page makes progress.
    if (rowUsed && x + w > right) newRow();
    if (pageUsed && y + h > bottom) return i;
    if (out != nullptr) {
      SelectorKeyOutput& o = (*out)[i];
      o.rect = KeyRect{x, y, x + w, y + h};
      o.zones = KeyZones(o.rect, k.zones);
      o.onPage = true;
    }
    x += w + area.spacingHorizontal;
    rowHeight = std::max(rowHeight, h);
    lastHeight = h;
    rowUsed = true;
    pageUsed = true;
  }
  return keys.size();
}

bool AnyVisibleFrom(std::span<const SelectorKeyInput> keys, size_t from) {
  for (size_t i = from; i < keys.size(); ++i) {
    if (Visible(keys[i]) || (Placeable(keys[i]) && keys[i].empty == EmptyStyle::kBlank))
      return true;
  }
  return false;
}

}  // namespace

SelectorKeyInput LayoutInputOf(const PanelKey& key, PixelSize cell) {
  SelectorKeyInput in;
  in.exists = key.exists;
  in.hiddenByOption = key.hiddenByOption;
  switch (key.emptyPosition) {
    case EmptyPosition::kBlankKey:
      in.empty = EmptyStyle::kBlank;
      break;
    case EmptyPosition::kRowBreak:
      in.empty = EmptyStyle::kRowBreak;
      break;
    case EmptyPosition::kPageBreak:
      in.empty = EmptyStyle::kPageBreak;
      break;
    case EmptyPosition::kNone:
      break;
  }
  in.zones = key.zones;
  in.cell = cell;
  return in;
}

int SelectorPages::PageOf(int keyIndex) const {
  int page = 0;
  for (size_t p = 0; p < starts.size(); ++p) {
    if (starts[p] <= keyIndex) page = static_cast<int>(p);
  }
  return page;
}

SelectorPages PaginateSelectors(std::span<const SelectorKeyInput> keys, const SelectorArea& area) {
  SelectorPages pages;
  pages.starts.push_back(0);
  size_t start = 0;
  while (true) {
    const size_t next = LayPage(keys, area, start, nullptr);
    if (next >= keys.size() || next <= start || !AnyVisibleFrom(keys, next)) break;
    pages.starts.push_back(static_cast<int>(next));
    start = next;
  }
  return pages;
}

SelectorLayoutOutput LayoutSelectors(std::span<const SelectorKeyInput> keys,
                                     const SelectorArea& area, int page,
                                     std::optional<int> bringIntoView) {
  SelectorLayoutOutput out;
  out.keys.resize(keys.size());
  out.pages = PaginateSelectors(keys, area);
  const int pageCount = static_cast<int>(out.pages.starts.size());
  if (bringIntoView && *bringIntoView >= 0 && static_cast<size_t>(*bringIntoView) < keys.size()) {
    page = out.pages.PageOf(*bringIntoView);
  }
  out.page = std::clamp(page, 0, pageCount - 1);
  LayPage(keys, area, static_cast<size_t>(out.pages.starts[out.page]), &out.keys);
  out.hasNextPage = out.page + 1 < pageCount;
  out.notFirstPage = out.page > 0;
  return out;
}

std::array<KeyRect, 3> KeyZones(const KeyRect& r, int zones) {
  std::array<KeyRect, 3> z{};
  const int w = r.Width();
  if (zones == 2) {
    z[0] = KeyRect{r.left, r.top, r.left + w / 2, r.bottom};
    z[1] = KeyRect{r.left + w / 2, r.top, r.right, r.bottom};
  } else if (zones == 3) {
    z[0] = KeyRect{r.left, r.top, r.left + w / 3, r.bottom};
    z[1] = KeyRect{r.left + w / 3, r.top, r.left + 2 * w / 3, r.bottom};
    z[2] = KeyRect{r.left + 2 * w / 3, r.top, r.right, r.bottom};
  } else {
    z[0] = r;
  }
  return z;
}

// --- Hit test --------------------------------------------------------------------

int HitTest(std::span<const HitCandidate> candidates, int x, int y) {
  int hit = -1;
  for (const HitCandidate& c : candidates) {
    const bool inside = c.outline ? c.outline(x, y) : c.rect.Contains(x, y);
    if (!inside) continue;
    if (hit >= 0) LogMessage("WARNING: Bitmap %d overlaps with %d!", hit, c.key);
    hit = c.key;
  }
  return hit;
}

// --- Window size -----------------------------------------------------------------

int SelectorRowsNeeded(std::span<const SelectorKeyInput> keys, int columns, int maxRows) {
  columns = std::max(columns, 1);
  int row = 0;
  int column = 0;
  bool any = false;
  for (const SelectorKeyInput& k : keys) {
    if (!Placeable(k)) continue;
    if (k.empty == EmptyStyle::kRowBreak || k.empty == EmptyStyle::kPageBreak) {
      ++row;
      column = 0;
      continue;
    }
    if (column == columns) {
      ++row;
      column = 0;
    }
    ++column;
    any = true;
  }
  const int rows = any ? row + 1 : 1;
  return std::clamp(rows, 1, std::max(maxRows, 1));
}

PixelSize WindowSizeForColumns(const WindowSizeInput& in) {
  const int columns = std::clamp(in.columns, kMinimumColumns, kMaxSelectors);
  const int fixedHeight =
      2 * kSelectorAreaInset + in.topBarHeight + in.bottomBarHeight + kWindowFrameAllowance;
  const int pitch = in.key.height + in.spacingVertical;
  const int maxRows =
      pitch > 0 ? std::max(1, (in.workAreaHeight - fixedHeight + in.spacingVertical) / pitch) : 1;
  const int rows = SelectorRowsNeeded(in.keys, columns, maxRows);
  PixelSize size;
  size.width = columns * in.key.width + 2 * kSelectorAreaInset +
               (columns - 1) * in.spacingHorizontal + in.sideMargins + kWindowFrameAllowance;
  size.height = rows * in.key.height + (rows - 1) * in.spacingVertical + fixedHeight;
  return size;
}

int ColumnsForWidth(int windowWidth, int keyWidth, int spacingHorizontal, int sideMargins) {
  const int pitch = keyWidth + spacingHorizontal;
  if (pitch <= 0) return kMinimumColumns;
  const int room = windowWidth - 2 * kSelectorAreaInset - sideMargins - kWindowFrameAllowance +
                   spacingHorizontal;
  return std::clamp(room / pitch, kMinimumColumns, kMaxSelectors);
}

SizingEdge SizingEdgeAt(const KeyRect& client, int topBarHeight, int bottomBarHeight,
                        bool controlsShown, int x, int y) {
  if (!controlsShown) return SizingEdge::kNone;
  if (y < client.top + topBarHeight || y >= client.bottom - bottomBarHeight) {
    return SizingEdge::kNone;
  }
  if (x >= client.left + 1 && x <= client.left + 6) return SizingEdge::kLeft;
  if (x <= client.right - 1 && x >= client.right - 6) return SizingEdge::kRight;
  return SizingEdge::kNone;
}

KeyRect CompactWindowRegion(const KeyRect& client, int topBarHeight, int bottomBarHeight) {
  return KeyRect{client.left + 8, client.top + topBarHeight + 1, client.right - 2,
                 client.bottom - bottomBarHeight + 4};
}

// --- Images the server supplies ------------------------------------------------

namespace {

StripGrid BuiltInImage(int slot, int schemeScale) {
  switch (slot) {
    case kImageKeyBackground:
      return SelectorKeyBackground();
    case kImageLogo:
      return BuiltInLogo(schemeScale);
    default:
      return SelectorAreaBackground();
  }
}

// The name must be a plain file name inside the data folder.
const char* ImageNameProblem(std::string_view name) {
  if (Utf8Length(name) > kServerImageNameChars) return "longer than 20 characters";
  if (name == "." || name == "..") return "not a file name";
  for (unsigned char ch : name) {
    if (ch == '/' || ch == '\\') return "contains a folder separator";
    if (ch < 0x20 || ch == 0x7F) return "contains a control character";
  }
  return nullptr;
}

}  // namespace

ServerImageDecision DecideServerImage(int slot, const ImageFile& file,
                                      const std::string& dataFolder, int schemeScale,
                                      const ChecksumReader& readChecksum) {
  ServerImageDecision d;
  d.builtIn = BuiltInImage(slot, schemeScale);
  if (file.name.empty()) {
    d.action = ServerImageDecision::Action::kBuiltIn;
    return d;
  }
  if (const char* problem = ImageNameProblem(file.name)) {
    LogMessage("ERROR: User interface image file %d name rejected (%s)", slot, problem);
    d.action = ServerImageDecision::Action::kKeepCurrent;
    return d;
  }
  uint16_t sum = 0;
  if (readChecksum && readChecksum(file.name, dataFolder, sum) && sum == file.checksum) {
    d.action = ServerImageDecision::Action::kLoadFile;
    d.path = dataFolder + "/" + file.name;
    return d;
  }
  d.action = ServerImageDecision::Action::kRequestFile;
  d.requestPayload.assign(2 * UserInterfaceSettings::kImageFileUnits, 0);
  WriteUtf16Field(d.requestPayload, file.name);
  return d;
}

}  // namespace cp
