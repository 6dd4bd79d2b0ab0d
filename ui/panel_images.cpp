#include "ui/panel_images.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTextStream>

#include <algorithm>

#include "runtime/log.h"

namespace cp::ui {

std::optional<std::map<int, ManifestEntry>> ReadImageManifest(const QString& folder) {
  QFile file(QDir(folder).filePath(QStringLiteral("manifest.txt")));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  std::map<int, ManifestEntry> entries;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
    ManifestEntry e;
    bool ok[4] = {false, false, false, false};
    if (fields.size() >= 5) {
      e.id = fields[0].toInt(&ok[0]);
      e.file = fields[1];
      e.columns = fields[2].toInt(&ok[1]);
      e.rows = fields[3].toInt(&ok[2]);
      e.baseScale = fields[4].toInt(&ok[3]);
    }
    // The file must stay inside the folder.
    const bool sane = std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) &&
                      e.columns > 0 && e.rows > 0 && e.baseScale > 0 && !e.file.contains(u'/') &&
                      !e.file.contains(u'\\') && e.file != u".." && !e.file.isEmpty();
    if (!sane) {
      LogMessage("WARNING: unreadable image manifest line: %s", line.toUtf8().constData());
      continue;
    }
    entries[e.id] = e;
  }
  return entries;
}

QString FindImagesFolder() {
  QStringList candidates;
  const QString fromEnv = qEnvironmentVariable("CP_IMAGES_DIR");
  if (!fromEnv.isEmpty()) candidates << fromEnv;
  if (QCoreApplication::instance() != nullptr) {
    const QString bin = QCoreApplication::applicationDirPath();
    candidates << bin + QStringLiteral("/images")
               << bin + QStringLiteral("/../share/controlpanel/images");
  }
  candidates << QStringLiteral(CP_SOURCE_IMAGES_DIR);
  for (const QString& c : candidates) {
    if (QFileInfo::exists(QDir(c).filePath(QStringLiteral("manifest.txt")))) {
      return QDir(c).absolutePath();
    }
  }
  return {};
}

QRect LoadedStrip::CellRect(int column, int row) const {
  column = std::clamp(column, 0, std::max(grid.columns - 1, 0));
  row = std::clamp(row, 0, std::max(grid.rows - 1, 0));
  return QRect(column * cell.width, row * cell.height, cell.width, cell.height);
}

PanelImages::PanelImages(const QString& folder)
    : folder_(folder), manifest_(ReadImageManifest(folder)) {
  if (!manifest_) {
    LogMessage("ERROR: no image manifest in \"%s\"", folder.toUtf8().constData());
  }
}

LoadedStrip PanelImages::Load(const StripGrid& strip, int targetScale, bool keepAlpha) const {
  LoadedStrip out;
  out.grid = strip;
  const int id = strip.image.id;
  const auto entry =
      manifest_ ? manifest_->find(id) : std::map<int, ManifestEntry>::const_iterator{};
  if (!manifest_ || entry == manifest_->end()) {
    LogMessage("ERROR: Unable to Load Graphic (0x%04x)", static_cast<unsigned>(id));
    return out;
  }
  QImage image(QDir(folder_).filePath(entry->second.file));
  if (image.isNull()) {
    LogMessage("ERROR: Unable to Load Graphic (0x%04x)", static_cast<unsigned>(id));
    return out;
  }
  const PixelSize target =
      RescaledImageSize({image.width(), image.height()}, targetScale, strip.baseScale);
  if (target.width <= 0 || target.height <= 0) {
    LogMessage("ERROR: Unable to Get Bitmap (0x%04x)", static_cast<unsigned>(id));
    return out;
  }
  if (target.width != image.width() || target.height != image.height()) {
    image =
        image.scaled(target.width, target.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (strip.image.format == ImageFormat::kBmp && !keepAlpha) {
    image = image.convertToFormat(QImage::Format_RGB32);
  }
  out.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The image is at its drawn size now; the cells divide it evenly.
  out.cell = {strip.columns > 0 ? image.width() / strip.columns : 0,
              strip.rows > 0 ? image.height() / strip.rows : 0};
  return out;
}

LoadedStrip PanelImages::LoadServerImage(const std::string& path, int targetScale) {
  LoadedStrip out;
  const QString file = QString::fromStdString(path);
  if (QFileInfo(file).isSymLink()) {
    LogMessage("ERROR: User interface image %s is a link: not loaded", path.c_str());
    return out;
  }
  QImageReader reader(file, "png");
  QImage image;
  if (!reader.read(&image)) {
    LogMessage("ERROR: User interface image %s not loaded (%s)", path.c_str(),
               reader.errorString().toUtf8().constData());
    return out;
  }
  const PixelSize target =
      RescaledImageSize({image.width(), image.height()}, targetScale, kServerImageBaseScale);
  if (target.width <= 0 || target.height <= 0) return out;
  if (target.width != image.width() || target.height != image.height()) {
    image =
        image.scaled(target.width, target.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  out.grid.columns = 1;
  out.grid.rows = 1;
  out.grid.baseScale = kServerImageBaseScale;
  out.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  out.cell = {image.width(), image.height()};
  return out;
}

QColor ColourFromRef(uint32_t ref) {
  return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF),
                static_cast<int>((ref >> 16) & 0xFF));
}

}  // namespace cp::ui
