// Drawing cost of the key panel: a full repaint of one page of 1100 selector
// keys; a page turn to 1100 keys never drawn before (every name laid out
// anew); a resize of the window by a few pixels (laid out and drawn again);
// and a blink tick that repaints only the keys whose phase changed (its
// counter "painted" shows how many keys were drawn). Drawn offscreen into the
// window's own backing store. A page turn and a resize must stay within one
// 60 Hz frame (16.7 ms) in both looks.
#include <benchmark/benchmark.h>

#include <QEvent>
#include <QRegion>

#include <memory>
#include <string>
#include <vector>

#include "bench/window_bench_main.h"
#include "panel/logic/panel_key.h"
#include "runtime/clock.h"
#include "ui/key_panel_view.h"

namespace {

using namespace cp;

constexpr int kColumns = 44;  // 44 x 25 = 1100 keys on one page
constexpr int kRows = 25;
constexpr int kBlinking = 40;

struct Panel {
  ManualClock clock;
  std::vector<PanelKey> keys;
  ui::PanelImages images{ui::FindImagesFolder()};
  std::unique_ptr<ui::KeyPanelView> view;

  explicit Panel(SelectorStyle style) {
    for (int i = 0; i < kMaxSelectors; ++i) {
      PanelKey& k = keys.emplace_back(clock);
      k.exists = true;
      k.keyMode = static_cast<KeyMode>(i % 3);
      k.zones = k.keyMode == kKeyModeTalkListen ? 2 : 1;
      k.texts[kTextName] = "Key " + std::to_string(i) + " Studio Position";
      k.latchedA = i % 7 == 0;
      k.indication = i % 11 == 0;
      k.disabled = i % 29 == 0;
    }
    ui::KeyPanelScheme scheme;
    scheme.style = style;
    scheme.colours = StyleDefaultColours(style);
    view = std::make_unique<ui::KeyPanelView>(images);
    view->SetUp(scheme);
    view->SetSelectorKeys(keys);
    const PixelSize cell = view->SelectorCellSize();
    const int h = scheme.colours.spacingHorizontal;
    const int v = scheme.colours.spacingVertical;
    view->resize(kColumns * (cell.width + h) + 8,
                 view->TopBarHeight() + view->BottomBarHeight() + kRows * (cell.height + v) + 8);
    view->show();
    view->LayOut();
    QCoreApplication::processEvents();
  }
};

// Counts the paint events of the widget it filters.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

void BM_FullPageRepaint(benchmark::State& state) {
  Panel panel(state.range(0) == 0 ? SelectorStyle::kModern : SelectorStyle::kClassic);
  int onPage = 0;
  for (int i = 0; i < kMaxSelectors; ++i) onPage += panel.view->SelectorOnPage(i);
  for (auto _ : state) panel.view->repaint();
  state.counters["keys"] = onPage;
  state.counters["painted"] = static_cast<double>(panel.view->LastPaintedKeys().size());
  state.SetLabel(state.range(0) == 0 ? "Modern" : "Classic");
}
BENCHMARK(BM_FullPageRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every key gets a name it has not shown before, as on a page not yet drawn.
void BM_PageTurn(benchmark::State& state) {
  Panel panel(state.range(0) == 0 ? SelectorStyle::kModern : SelectorStyle::kClassic);
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    for (int i = 0; i < kMaxSelectors; ++i) {
      panel.keys[static_cast<size_t>(i)].texts[kTextName] =
          "Page " + std::to_string(turn) + " Key " + std::to_string(i);
    }
    panel.view->LayOut();
    panel.view->repaint();
  }
  state.counters["painted"] = static_cast<double>(panel.view->LastPaintedKeys().size());
  state.SetLabel(state.range(0) == 0 ? "Modern" : "Classic");
}
BENCHMARK(BM_PageTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The window one pixel wider, then narrower again: laid out and drawn whole.
void BM_Resize(benchmark::State& state) {
  Panel panel(state.range(0) == 0 ? SelectorStyle::kModern : SelectorStyle::kClassic);
  const QSize base = panel.view->size();
  bool wide = false;
  PaintCounter paints;
  panel.view->installEventFilter(&paints);
  for (auto _ : state) {
    wide = !wide;
    // The resize and the repaint it asks for, as the event loop delivers them.
    panel.view->resize(base.width() + (wide ? 1 : 0), base.height());
    QCoreApplication::sendPostedEvents();
  }
  state.counters["paints"] =
      benchmark::Counter(static_cast<double>(paints.count), benchmark::Counter::kAvgIterations);
  if (panel.view->width() == base.width() && wide) state.SkipWithError("the window kept its size");
  if (paints.count != static_cast<int>(state.iterations())) {
    state.SkipWithError("not one paint per resize");
  }
  state.counters["painted"] = static_cast<double>(panel.view->LastPaintedKeys().size());
  state.SetLabel(state.range(0) == 0 ? "Modern" : "Classic");
}
BENCHMARK(BM_Resize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BlinkTick(benchmark::State& state) {
  Panel panel(SelectorStyle::kModern);
  std::vector<int> blinking;
  for (int i = 0; i < kBlinking; ++i) {
    const int index = i * (kMaxSelectors / kBlinking);
    panel.keys[static_cast<size_t>(index)].blink.Start(250, 250);
    blinking.push_back(index);
  }
  std::vector<int> changed;
  for (auto _ : state) {
    // One 250 ms phase: every blinking key changes; then only they repaint.
    changed.clear();
    for (int index : blinking) {
      if (panel.keys[static_cast<size_t>(index)].blink.Advance(250)) changed.push_back(index);
    }
    panel.view->KeysChanged(changed);
    QRegion dirty;
    for (int index : changed) {
      const KeyRect r = panel.view->SelectorRect(index);
      dirty += QRect(r.left, r.top, r.Width(), r.Height());
    }
    panel.view->repaint(dirty);
  }
  state.counters["changed"] = static_cast<double>(changed.size());
  state.counters["painted"] = static_cast<double>(panel.view->LastPaintedKeys().size());
}
BENCHMARK(BM_BlinkTick)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv);
}
