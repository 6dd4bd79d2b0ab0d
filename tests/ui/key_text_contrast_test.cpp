// Key texts stand out from the keys they are drawn on, measured on the drawn
// pixels: for every key state and both looks, with the style's own colours
// and with the colours the demo server sends, the WCAG contrast ratio
// between a key's text and what is behind it is at least 4.5:1 (3:1 on
// disabled keys).

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/user_interface_settings.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/key_paint.h"
#include "runtime/clock.h"
#include "tests/ui/qt_app.h"
#include "ui/key_panel_view.h"

namespace cp::ui {
namespace {

struct KeyCase {
  const char* what;
  KeyMode mode;
  bool partA = false;  // talk, listen or toggle on; listen of a talk-and-listen key
  bool partB = false;  // talk of a talk-and-listen key
  bool disabled = false;
  bool indication = false;
  bool highlighted = false;
};

const KeyCase kKeyCases[] = {
    {"normal talk", kKeyModeTalk},
    {"normal listen", kKeyModeListen},
    {"normal talk-and-listen", kKeyModeTalkListen},
    {"active talk", kKeyModeTalk, true},
    {"active listen", kKeyModeListen, true},
    {"active talk-and-listen", kKeyModeTalkListen, true, true},
    {"listen on of talk-and-listen", kKeyModeTalkListen, true},
    {"talk on of talk-and-listen", kKeyModeTalkListen, false, true},
    {"active toggle", kKeyModeToggle, true},
    {"disabled", kKeyModeTalk, false, false, true},
    {"disabled talk-and-listen", kKeyModeTalkListen, false, false, true},
    {"indication", kKeyModeListen, false, false, false, true},
    {"active with indication", kKeyModeTalk, true, false, false, true},
    {"highlighted", kKeyModeTalk, false, false, false, false, true},
    {"highlighted active", kKeyModeTalk, true, false, false, false, true},
    {"highlighted disabled", kKeyModeTalk, false, false, true, false, true},
};
constexpr int kKeyCount = static_cast<int>(std::size(kKeyCases));
constexpr int kColumns = 4;

struct Look {
  const char* name;
  SelectorStyle style;
  bool serverColours;  // the demo server's user-interface colours applied
};

// The colours of the bundled simulator's demo system.
SchemeColours DemoServerColours(SelectorStyle style) {
  UserInterfaceSettings settings;
  const uint32_t colours[UserInterfaceSettings::kColourCount] = {
      0xFF400000u, 0xFF400000u, 0, 0xFF000000u, 0, 0xFF000000u, 0xFFFFFFFFu, 0xFFAAAAAAu, 0};
  for (int i = 0; i < UserInterfaceSettings::kColourCount; ++i) {
    settings.SetUiColour(i, colours[i]);
  }
  settings.SetSelectorSpacing(4, 4);
  return ApplyUserInterfaceSettings(style, settings, VersionRecord{4, 1, 2, 300, 0, 0});
}

uint32_t RefOf(QRgb pixel) {
  return static_cast<uint32_t>(qRed(pixel)) | static_cast<uint32_t>(qGreen(pixel)) << 8 |
         static_cast<uint32_t>(qBlue(pixel)) << 16;
}

int Distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

struct Measured {
  bool drawn = false;
  uint32_t text = 0;
  std::vector<uint32_t> backgrounds;
  double ratio = 0;
};

// The text's colour is the drawn pixel that differs most from the key
// without the text (a pixel the glyphs cover wholly); it is measured
// against every colour that makes up a fifth or more of what the text
// covers.
Measured MeasureText(const QImage& without, const QImage& with, const KeyRect& r) {
  Measured m;
  std::map<uint32_t, int> behind;
  int changed = 0;
  int most = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const QRgb a = without.pixel(x, y);
      const QRgb b = with.pixel(x, y);
      if (a == b) continue;
      ++changed;
      ++behind[RefOf(a)];
      if (const int d = Distance(a, b); d > most) {
        most = d;
        m.text = RefOf(b);
      }
    }
  }
  m.drawn = changed > 0;
  m.ratio = 21.0;
  for (const auto& [colour, count] : behind) {
    if (count * 5 < changed) continue;
    m.backgrounds.push_back(colour);
    m.ratio = std::min(m.ratio, ContrastRatio(m.text, colour));
  }
  return m;
}

std::string Hex(uint32_t ref) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", ref & 0xFF, (ref >> 8) & 0xFF,
                (ref >> 16) & 0xFF);
  return buffer;
}

class KeyTextContrastTest : public ::testing::TestWithParam<Look> {
 protected:
  KeyTextContrastTest() : images_((test::QtApp(), FindImagesFolder())) {
    for (int i = 0; i < kKeyCount + 1; ++i) keys_.emplace_back(clock_);
  }

  void SetUp() override {
    ASSERT_TRUE(images_.Ok()) << "no images found";
    for (int i = 0; i < kKeyCount; ++i) {
      const KeyCase& c = kKeyCases[i];
      PanelKey& k = keys_[static_cast<size_t>(i)];
      k.exists = true;
      k.keyMode = c.mode;
      k.zones = c.mode == kKeyModeTalkListen ? 2 : 1;
      k.latchedA = c.partA;
      k.latchedB = c.partB;
      k.disabled = c.disabled;
      k.indication = c.indication;
      k.highlight = c.highlighted;
    }
    // The last key is the one the pointer rests on.
    PanelKey& hot = keys_.back();
    hot.exists = true;
    hot.keyMode = kKeyModeTalkListen;
    hot.zones = 2;

    KeyPanelScheme scheme;
    scheme.style = GetParam().style;
    scheme.colours = GetParam().serverColours ? DemoServerColours(scheme.style)
                                              : StyleDefaultColours(scheme.style);
    view_ = std::make_unique<KeyPanelView>(images_);
    view_->SetUp(scheme);
    view_->SetSelectorKeys(keys_);
    const PixelSize cell = view_->SelectorCellSize();
    ASSERT_GT(cell.width, 0);
    const int rows = (kKeyCount + 1 + kColumns - 1) / kColumns;
    view_->resize(std::max(view_->DesignWidth(),
                           kColumns * (cell.width + scheme.colours.spacingHorizontal) + 4),
                  view_->TopBarHeight() + view_->BottomBarHeight() +
                      rows * (cell.height + scheme.colours.spacingVertical) + 4);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->LayOut();
    for (const PanelKey& k : keys_) ASSERT_TRUE(k.onPage);
    const KeyRect& r = hot.rect;
    QTest::mouseMove(view_.get(), QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_EQ(view_->HoveredKey(), SelectorKeyNumber(kKeyCount));
  }

  void SetTexts(int slot, const char* text) {
    for (PanelKey& k : keys_) k.texts[static_cast<size_t>(slot)] = text;
  }
  QImage Shot() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  void ExpectLegible(int slot, const char* text) {
    SetTexts(slot, "");
    const QImage without = Shot();
    SetTexts(slot, text);
    const QImage with = Shot();
    for (int i = 0; i <= kKeyCount; ++i) {
      const PanelKey& k = keys_[static_cast<size_t>(i)];
      const char* what = i < kKeyCount ? kKeyCases[i].what : "pointer inside";
      const Measured m = MeasureText(without, with, k.rect);
      if (slot != kTextName && k.disabled) {
        EXPECT_FALSE(m.drawn) << what << ": legends are not drawn on disabled keys";
        continue;
      }
      ASSERT_TRUE(m.drawn) << what << ": no text drawn";
      const double minimum = k.disabled ? kDisabledTextContrast : kTextContrast;
      std::string behind;
      for (uint32_t b : m.backgrounds) behind += Hex(b) + " ";
      EXPECT_GE(m.ratio, minimum) << GetParam().name << ", " << what << ", slot " << slot
                                  << ": text " << Hex(m.text) << " on " << behind;
    }
  }

  ManualClock clock_;
  PanelImages images_;
  std::vector<PanelKey> keys_;
  std::unique_ptr<KeyPanelView> view_;
};

TEST_P(KeyTextContrastTest, NamesStandOutFromEveryKeyState) {
  ExpectLegible(kTextName, "PANEL 2");
}

TEST_P(KeyTextContrastTest, LegendsAndGainTextStandOutFromTheirPlaces) {
  ExpectLegible(kTextListenLegend, "L");
  ExpectLegible(kTextTalkLegend, "T");
  ExpectLegible(kTextGain, "+3 dB");
}

std::string LookName(const ::testing::TestParamInfo<Look>& look) {
  return look.param.name;
}

INSTANTIATE_TEST_SUITE_P(Looks, KeyTextContrastTest,
                         ::testing::Values(Look{"Modern", SelectorStyle::kModern, false},
                                           Look{"Classic", SelectorStyle::kClassic, false},
                                           Look{"ModernDemoServer", SelectorStyle::kModern, true},
                                           Look{"ClassicDemoServer", SelectorStyle::kClassic,
                                                true}),
                         LookName);

}  // namespace
}  // namespace cp::ui
