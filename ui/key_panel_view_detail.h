// Helpers the key panel view's files share (only ui/key_panel_view*.cpp
// include this): rectangles, fonts and the colours an image shows.
#pragma once

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/log.h"
#include "ui/key_panel_view.h"

namespace cp::ui::view_detail {

inline QRect ToQRect(const KeyRect& r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

// Windows point fonts are laid out at 96 dots per inch; the pixel size keeps
// the keys' text the same on every screen.
inline int PixelSizeOf(int tenthsOfPoint, int scale) {
  return std::max(1, tenthsOfPoint * scale / 100 * 96 / 720);
}

inline QString FamilyFor(const char* face) {
  const QString f = QString::fromLatin1(face);
  if (f.startsWith(QStringLiteral("Arial Narrow"))) return QStringLiteral("Liberation Sans Narrow");
  if (f.startsWith(QStringLiteral("Arial"))) return QStringLiteral("Liberation Sans");
  return f;
}

inline QFont MakeFont(const char* face, int tenthsOfPoint, int scale, bool bold) {
  QFont font(FamilyFor(face));
  font.setPixelSize(PixelSizeOf(tenthsOfPoint, scale));
  font.setBold(bold || QString::fromLatin1(face).endsWith(QStringLiteral("Bold")));
  font.setStyleStrategy(QFont::PreferAntialias);
  if (QFontInfo(font).family() != font.family()) {
    LogMessage("ERROR: Failed to create point font %s:%d", face, tenthsOfPoint);
  }
  return font;
}

// The colour reference of a premultiplied pixel seen over `under`.
inline uint32_t OverColour(QRgb pixel, uint32_t under) {
  const int a = qAlpha(pixel);
  auto channel = [&](int premultiplied, int shift) {
    const int below = static_cast<int>((under >> shift) & 0xFF);
    return static_cast<uint32_t>(std::clamp(premultiplied + below * (255 - a) / 255, 0, 255));
  };
  return channel(qRed(pixel), 0) | channel(qGreen(pixel), 8) << 8 | channel(qBlue(pixel), 16) << 16;
}

// The colours that cover at least a fifth of `area` of `image` (seen over
// `under`); the most frequent one when none does.
inline std::vector<uint32_t> MajorColours(const QImage& image, const QRect& area, uint32_t under) {
  const QRect r = area.intersected(image.rect());
  std::unordered_map<uint32_t, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) ++counts[OverColour(line[x], under)];
  }
  std::vector<uint32_t> major;
  const int total = std::max(1, r.width() * r.height());
  uint32_t most = 0;
  int mostCount = 0;
  for (const auto& [colour, count] : counts) {
    if (count * 5 >= total) major.push_back(colour);
    if (count > mostCount) {
      mostCount = count;
      most = colour;
    }
  }
  if (major.empty() && mostCount > 0) major.push_back(most);
  return major;
}

// One colour (as a reference) when every pixel of `image` has it.
inline std::optional<uint32_t> FlatColour(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QRgb first = image.pixel(0, 0);
  if (qAlpha(first) != 255) return std::nullopt;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] != first) return std::nullopt;
    }
  }
  return OverColour(first, 0);
}

// The mean colour of `image` seen over black.
inline uint32_t MeanColour(const QImage& image) {
  if (image.isNull()) return 0;
  uint64_t sums[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      sums[0] += static_cast<uint64_t>(qRed(line[x]));
      sums[1] += static_cast<uint64_t>(qGreen(line[x]));
      sums[2] += static_cast<uint64_t>(qBlue(line[x]));
    }
  }
  const uint64_t n = static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height());
  return static_cast<uint32_t>(sums[0] / n | (sums[1] / n) << 8 | (sums[2] / n) << 16);
}

inline bool FullyOpaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) != 255) return false;
    }
  }
  return true;
}

// The composed key pictures kept at most; more (keys with many colours of
// their own) start the cache again.
inline constexpr size_t kMaxKeyImages = 256;
// Text colours remembered per key picture (keys of their own colours).
inline constexpr size_t kMaxCheckedColours = 64;

}  // namespace cp::ui::view_detail
