// The committed images of the key panel against their manifest: every file is a
// sound 8-bit RGB(A) PNG without time stamps, cut evenly into its cell grid, the
// renderer finds every image it loads with the grid it expects, images of one
// drawing agree across their base scales, and the keys fit the bars at their
// design positions. The PNG headers are read directly; no image library.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ImagesDir() {
  return cp::test::SourceDir() + "/resources/images";
}

struct ManifestEntry {
  int id = 0;
  std::string file;
  int columns = 0;
  int rows = 0;
  int baseScale = 0;
  std::string group;
};

std::vector<ManifestEntry> ReadManifest(const std::string& path) {
  std::vector<ManifestEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestEntry e;
    fields >> e.id >> e.file >> e.columns >> e.rows >> e.baseScale >> e.group;
    if (!fields) {
      ADD_FAILURE() << "unreadable manifest line: " << line;
      continue;
    }
    entries.push_back(e);
  }
  return entries;
}

struct PngInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  std::vector<std::string> chunks;
};

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunk list, checking every length and CRC; the header chunk must come
// first and the end chunk last. Returns nothing (with the reason) when the file
// is not such a PNG.
std::optional<PngInfo> ReadPng(const std::string& bytes, std::string& why) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, data)) {
    why = "no PNG signature";
    return std::nullopt;
  }
  PngInfo info;
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const uint32_t length = BigEndian32(data + pos);
    if (length > bytes.size() - pos - 12) {
      why = "chunk runs past the end of the file";
      return std::nullopt;
    }
    const std::string type(bytes, pos + 4, 4);
    if (Crc32(data + pos + 4, length + 4) != BigEndian32(data + pos + 8 + length)) {
      why = "bad CRC in chunk " + type;
      return std::nullopt;
    }
    if (info.chunks.empty()) {
      if (type != "IHDR" || length != 13) {
        why = "first chunk is not a 13-byte IHDR";
        return std::nullopt;
      }
      info.width = BigEndian32(data + pos + 8);
      info.height = BigEndian32(data + pos + 12);
      info.bitDepth = data[pos + 16];
      info.colourType = data[pos + 17];
    }
    info.chunks.push_back(type);
    pos += 12 + length;
    if (type == "IEND") break;
  }
  if (info.chunks.empty() || info.chunks.back() != "IEND" || pos != bytes.size()) {
    why = "no IEND chunk at the end of the file";
    return std::nullopt;
  }
  return info;
}

struct Image {
  ManifestEntry entry;
  PngInfo png;
  int CellWidth() const { return static_cast<int>(png.width) / entry.columns; }
  int CellHeight() const { return static_cast<int>(png.height) / entry.rows; }
  // Cell size in design pixels (100 %).
  int DesignWidth() const { return CellWidth() * 100 / entry.baseScale; }
  int DesignHeight() const { return CellHeight() * 100 / entry.baseScale; }
};

class ImagesManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entries_ = ReadManifest(ImagesDir() + "/manifest.txt");
    ASSERT_FALSE(entries_.empty()) << "no manifest in " << ImagesDir();
    for (const auto& e : entries_) {
      std::string why;
      auto png = ReadPng(cp::test::ReadFileBytes(ImagesDir() + "/" + e.file), why);
      if (png) images_[e.id] = Image{e, *png};
    }
  }

  const Image& Get(int id) {
    auto it = images_.find(id);
    if (it == images_.end()) {
      ADD_FAILURE() << "image " << id << " missing or unreadable";
      static const Image kNone{ManifestEntry{0, "", 1, 1, 100, "-"}, PngInfo{}};
      return kNone;
    }
    return it->second;
  }

  std::vector<ManifestEntry> entries_;
  std::map<int, Image> images_;
};

TEST(PngReaderTest, RejectsDamagedFiles) {
  const std::string good = cp::test::ReadFileBytes(ImagesDir() + "/key_344.png");
  std::string why;
  ASSERT_TRUE(ReadPng(good, why)) << why;

  std::string flipped = good;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
  EXPECT_FALSE(ReadPng(flipped, why));
  EXPECT_FALSE(ReadPng(good.substr(0, good.size() - 6), why));
  EXPECT_FALSE(ReadPng("a text file, not an image\n", why));
}

TEST_F(ImagesManifestTest, EveryImageIsAnRgbaPngCutEvenlyIntoItsGrid) {
  for (const auto& e : entries_) {
    SCOPED_TRACE(e.file);
    std::string why;
    auto png = ReadPng(cp::test::ReadFileBytes(ImagesDir() + "/" + e.file), why);
    ASSERT_TRUE(png) << why;
    EXPECT_EQ(png->bitDepth, 8);
    EXPECT_TRUE(png->colourType == 6 || png->colourType == 2)
        << "RGBA or RGB expected: " << png->colourType;
    for (const char* meta : {"tIME", "tEXt", "zTXt", "iTXt"})
      EXPECT_EQ(std::count(png->chunks.begin(), png->chunks.end(), meta), 0) << meta;
    EXPECT_TRUE(e.columns == 1 || e.columns == 2 || e.columns == 5) << e.columns;
    EXPECT_TRUE(e.rows == 1 || e.rows == 2) << e.rows;
    ASSERT_GT(png->width, 0u);
    ASSERT_GT(png->height, 0u);
    EXPECT_EQ(png->width % static_cast<uint32_t>(e.columns), 0u);
    EXPECT_EQ(png->height % static_cast<uint32_t>(e.rows), 0u);
    EXPECT_TRUE(e.baseScale == 100 || e.baseScale == 150 || e.baseScale == 200) << e.baseScale;
  }
}

TEST_F(ImagesManifestTest, ListsEveryImageFileOnce) {
  std::set<int> ids;
  std::set<std::string> files;
  for (const auto& e : entries_) {
    EXPECT_TRUE(ids.insert(e.id).second) << "identifier listed twice: " << e.id;
    EXPECT_TRUE(files.insert(e.file).second) << "file listed twice: " << e.file;
    EXPECT_NE(e.file.find(std::to_string(e.id)), std::string::npos)
        << e.file << " does not carry its identifier " << e.id;
  }
  for (const auto& f : fs::directory_iterator(ImagesDir())) {
    if (f.path().extension() == ".png") {
      EXPECT_TRUE(files.count(f.path().filename().string())) << "not in the manifest: " << f.path();
    }
  }
}

// The identifiers the key panel loads, with the grid and base scale it cuts them by.
TEST_F(ImagesManifestTest, HoldsEveryImageTheKeyPanelLoads) {
  struct Want {
    int id;
    int columns;
    int rows;
    int baseScale;
  };
  std::vector<Want> wants = {
      {344, 5, 1, 100}, {346, 5, 2, 100}, {345, 5, 1, 100}, {32880, 5, 2, 100}, {590, 5, 2, 100},
      {560, 5, 1, 100}, {619, 5, 1, 100}, {609, 5, 1, 100}, {618, 5, 1, 100},   {561, 5, 1, 100},
      {562, 2, 1, 100}, {628, 5, 2, 100}, {610, 5, 2, 100}, {686, 5, 2, 100},   {693, 5, 2, 100},
      {691, 5, 1, 100}, {692, 5, 2, 100}, {629, 5, 1, 100}, {630, 5, 1, 100},   {637, 5, 1, 100},
      {631, 5, 1, 100}, {632, 5, 1, 100}, {633, 5, 1, 100}, {645, 1, 1, 100},   {646, 1, 1, 150},
      {647, 1, 1, 200}, {594, 1, 1, 100}, {600, 1, 1, 100}, {694, 1, 1, 100},   {695, 1, 1, 100},
  };
  const std::vector<std::pair<int, std::array<int, 6>>> strips = {
      {100, {593, 597, 613, 614, 617, 654}},  // Classic
      {150, {651, 652, 648, 649, 650, 656}},
      {200, {620, 624, 621, 622, 623, 655}},
      {100, {671, 670, 672, 673, 674, 675}},  // Modern
  };
  for (const auto& [scale, ids] : strips)
    for (int id : ids) wants.push_back({id, 5, 1, scale});

  for (const auto& w : wants) {
    SCOPED_TRACE(w.id);
    const Image& img = Get(w.id);
    EXPECT_EQ(img.entry.columns, w.columns);
    EXPECT_EQ(img.entry.rows, w.rows);
    EXPECT_EQ(img.entry.baseScale, w.baseScale);
  }
}

// Images of one drawing at several base scales have one design size, and the
// selector key cells hold the text slots of both styles.
TEST_F(ImagesManifestTest, ScalesAgreeAndSelectorCellsHoldTheTextSlots) {
  std::map<std::string, std::vector<const Image*>> groups;
  for (const auto& [id, img] : images_) {
    if (img.entry.group == "-") continue;
    EXPECT_EQ(img.CellWidth() * 100 % img.entry.baseScale, 0) << img.entry.file;
    EXPECT_EQ(img.CellHeight() * 100 % img.entry.baseScale, 0) << img.entry.file;
    groups[img.entry.group].push_back(&img);
  }
  ASSERT_TRUE(groups.count("logo"));
  EXPECT_EQ(groups["logo"].size(), 3u);
  for (const auto& [name, members] : groups) {
    for (const Image* img : members) {
      SCOPED_TRACE(img->entry.file);
      EXPECT_EQ(img->DesignWidth(), members.front()->DesignWidth());
      EXPECT_EQ(img->DesignHeight(), members.front()->DesignHeight());
    }
  }
  // Every selector strip has the same design cell, large enough for the slots.
  const Image& first = Get(593);
  for (const auto& [id, img] : images_) {
    if (img.entry.group.rfind("selector.", 0) != 0) continue;
    SCOPED_TRACE(img.entry.file);
    EXPECT_EQ(img.DesignWidth(), first.DesignWidth());
    EXPECT_EQ(img.DesignHeight(), first.DesignHeight());
  }
  EXPECT_GE(first.DesignWidth(), 94);
  EXPECT_GE(first.DesignHeight(), 32);
  EXPECT_EQ(Get(695).DesignWidth(), first.DesignWidth());
  EXPECT_EQ(Get(695).DesignHeight(), first.DesignHeight());
}

// Each control key at its design position inside its bar, clear of its neighbour.
TEST_F(ImagesManifestTest, ControlKeysFitTheBarsAtTheirDesignPositions) {
  const Image& top = Get(594);
  const Image& bottom = Get(600);
  const int width = bottom.DesignWidth();  // the design width
  EXPECT_EQ(top.DesignWidth(), width);
  EXPECT_GT(width, 327) << "keys 0-2 and 9 sit at up to x 327";
  EXPECT_GT(top.DesignWidth(), 264);
  EXPECT_GT(bottom.DesignWidth(), 298);
  EXPECT_GE(bottom.DesignHeight(), 32 + 13) << "title slot below the keys";

  const int trackRight = 132 + Get(562).DesignWidth();
  const int centre = width / 2 - 30;
  struct Place {
    int id;
    bool inTop;
    int x;  // left edge, or right edge when rightAligned
    bool rightAligned;
    int y;
    int minLeft;
    int maxRight;
    int maxBottom;  // 0: the bar's height
  };
  const std::vector<Place> places = {
      {344, true, 279, false, 3, 279, 294, 0},
      {346, true, 294, false, 3, 294, 310, 0},
      {345, true, 310, false, 3, 310, width, 0},
      {560, true, centre, false, 2, centre, centre + 22, 0},
      {619, true, centre + 22, false, 2, centre + 22, centre + 44, 0},
      {609, true, centre + 44, false, 2, centre + 44, 279, 0},
      {32880, false, 7, false, 7, 7, 52, 0},
      {628, false, 52, false, 7, 52, 87, 0},
      {590, false, 87, false, 7, 87, 132, 0},
      {562, false, 132, false, 12, 132, 210, 0},
      {561, false, 132, false, 12, 132, trackRight, 0},
      {645, false, 300, true, 3, trackRight, 300, 32},
      {618, false, 327, true, 8, 300, 327, 32},
  };
  std::vector<Place> all = places;
  for (int id : {610, 686, 693, 691, 692, 629, 630, 637, 631, 632, 633})
    all.push_back({id, false, 210, false, 7, 210, 210 + 35, 0});

  for (const auto& p : all) {
    SCOPED_TRACE(p.id);
    const Image& key = Get(p.id);
    const Image& bar = p.inTop ? top : bottom;
    const int left = p.rightAligned ? p.x - key.DesignWidth() : p.x;
    const int right = left + key.DesignWidth();
    const int maxBottom = p.maxBottom ? p.maxBottom : bar.DesignHeight();
    EXPECT_GT(key.DesignWidth(), 0);
    EXPECT_GE(left, p.minLeft);
    EXPECT_LE(right, p.maxRight);
    EXPECT_LE(p.y + key.DesignHeight(), maxBottom);
  }
}

}  // namespace
