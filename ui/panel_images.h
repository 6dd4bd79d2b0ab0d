// The panel's images on disk: the manifest that names each image by its
// identifier, the folder they are found in at run time, and strips loaded
// once at set-up, rescaled to their target scale and kept premultiplied for
// alpha blending.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <map>
#include <optional>
#include <string>

#include "panel/logic/key_layout.h"
#include "panel/logic/scheme_tables.h"

namespace cp::ui {

struct ManifestEntry {
  int id = 0;
  QString file;
  int columns = 1;
  int rows = 1;
  int baseScale = 100;
};

// Reads "<folder>/manifest.txt"; nullopt when it is missing. Lines that do
// not parse are logged and skipped.
std::optional<std::map<int, ManifestEntry>> ReadImageManifest(const QString& folder);

// The first folder holding a manifest, in this order: the CP_IMAGES_DIR
// environment variable, "images" next to the program, the installed
// "../share/controlpanel/images" beside the program's folder, then the
// source tree the program was built from. Empty when none has one.
QString FindImagesFolder();

// One image cut into a grid of equal cells, at the size it is drawn.
struct LoadedStrip {
  StripGrid grid;
  QImage image;  // Format_ARGB32_Premultiplied; null when loading failed
  PixelSize cell;

  bool Loaded() const { return !image.isNull(); }
  // The source rectangle of a cell; column and row are clamped to the grid.
  QRect CellRect(int column, int row) const;
};

class PanelImages {
 public:
  // Reads the manifest of `folder`; Ok() tells whether it was found.
  explicit PanelImages(const QString& folder);

  bool Ok() const { return manifest_.has_value(); }
  const QString& Folder() const { return folder_; }

  // Loads the image of `strip` and rescales it once from the strip's base
  // scale to `targetScale` (integer rule of the key layout). Images of the
  // bitmap kind are made opaque unless `keepAlpha` (the bands keep their
  // transparent parts). A failure is logged and gives an empty strip.
  LoadedStrip Load(const StripGrid& strip, int targetScale, bool keepAlpha = false) const;
  // Loads a PNG file the server supplied (made for 200 %) as a one-cell
  // strip at `targetScale`; a link, another format or a failure is logged
  // and gives an empty strip.
  static LoadedStrip LoadServerImage(const std::string& path, int targetScale);

 private:
  QString folder_;
  std::optional<std::map<int, ManifestEntry>> manifest_;
};

// A colour reference 0x00BBGGRR as a Qt colour.
QColor ColourFromRef(uint32_t ref);

}  // namespace cp::ui
