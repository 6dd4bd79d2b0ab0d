// The panel window's input: pointer presses on keys and the background,
// control keys, sizing, menus and the keyboard (the rest of PanelWindow is
// in panel_window.cpp).
#include "ui/panel_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "config/label_info.h"
#include "config/settings_store.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/window_commands.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"
#include "ui/dialogs/about_box.h"
#include "ui/dialogs/assignment_window.h"
#include "ui/dialogs/question_box.h"
#include "ui/key_codes.h"
#include "ui/qt_placement.h"
#include "ui/windowed_panel.h"

namespace cp::ui {

using namespace window_commands;

// --- Input ---------------------------------------------------------------------

// The keys the press or release changed come back as the core's
// KeysChanged events.
void PanelWindow::SelectorPressed(int selectorIndex, int zone, int /*x*/, int /*y*/) {
  core_.PressSelector(selectorIndex, zone);
  Refresh();
}

void PanelWindow::SelectorReleased(int selectorIndex, bool inside) {
  core_.ReleaseSelector(selectorIndex, inside);
  Refresh();
}

void PanelWindow::ControlKeyClicked(int key) {
  if (key == releasedControlKey_) {
    releasedControlKey_ = -1;
    return;
  }
  core_.ControlKeyClicked(key, setup_.window);
  Refresh();
}

void PanelWindow::ControlKeyPressed(int key) {
  releasedControlKey_ = -1;
  heldControlKey_ = core_.ControlKeyPressed(key, setup_.window) ? key : -1;
  Refresh();
}

void PanelWindow::ControlKeyReleased(int key) {
  if (key != heldControlKey_) return;
  heldControlKey_ = -1;
  releasedControlKey_ = key;
  core_.ControlKeyReleased(key, setup_.window);
  Refresh();
}

void PanelWindow::VolumeSliderMoved(int percent) {
  core_.VolumeSlider(percent);
  Refresh();
}

void PanelWindow::BackgroundPressed(int /*x*/, int y) {
  // In the two place modes the background places (or deletes) the selected
  // selector; otherwise it moves the window, unless it fills the screen.
  const CSelectorPanel* panel = core_.Selectors(setup_.window);
  if (panel != nullptr && (panel->Modes().Mode() == PanelMode::kAssignPlace ||
                           panel->Modes().Mode() == PanelMode::kArrangePlace)) {
    core_.BackgroundClick(y, view_->height() - view_->BottomBarHeight(), setup_.window);
    Refresh();
    return;
  }
  const PanelWindowLogic* logic = core_.Window(setup_.window);
  if (logic != nullptr && logic->FullScreen()) return;
  if (windowHandle() != nullptr) windowHandle()->startSystemMove();
}

void PanelWindow::ShowAssignmentWindow(const dlg::Assignment& request) {
  if (!request.shown) {
    // Closed by the mode ending: nothing to tell the core.
    if (assignment_) assignment_->CloseByPanel();
    return;
  }
  if (!assignment_) {
    AssignmentWindowSetup setup;
    setup.title = PanelWindowTitle(QStringLiteral("Selector Assignment"), store_.GetProfileName());
    setup.hardwareModel = request.hardwareModel;
    setup.neverShown = setup_.neverShown;
    AssignmentWindowActions actions;
    actions.send = [this](const PanelRequest& r) { core_.SendRequest(r); };
    actions.chosen = [this](int label, int function) {
      core_.AnswerDialog(answer::NewSelector{label, function}, setup_.window);
    };
    // Cancelled by the operator: the assignment mode ends with it.
    actions.cancelled = [this] {
      core_.AnswerDialog(answer::AssignmentCancelled{}, setup_.window);
    };
    assignment_ = new ui::AssignmentWindow(core_.Configuration(), store_, setup, actions, this);
  }
  assignment_->Open();
}

void PanelWindow::SizingEdgePressed(int side) {
  if (windowHandle() != nullptr) {
    windowHandle()->startSystemResize(side < 0 ? Qt::LeftEdge : Qt::RightEdge);
  }
}

void PanelWindow::RightClicked(int key, int globalX, int globalY) {
  core_.SetHoveredKey(key, setup_.window);
  const std::vector<MenuItem> items = IsSelectorKey(key)
                                          ? core_.SelectorMenu(SelectorIndexOfKey(key))
                                          : core_.PanelMenu(setup_.window);
  ShowMenu(items, QPoint(globalX, globalY));
  Refresh();
}

void PanelWindow::PointerOver(int key) {
  // The key under the pointer: numpad volume keys act on it, and in
  // touch-screen mode it shows the selector volume and dial pad keys.
  core_.SetHoveredKey(key, setup_.window);
  Refresh();
}

void PanelWindow::ShowMenu(const std::vector<MenuItem>& items, const QPoint& at) {
  if (menu_) delete menu_.data();
  if (items.empty()) return;  // hardware panel models show no menu
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuItem& item : items) {
    if (item.command == 0) {
      menu->addSeparator();
      continue;
    }
    // "Text\tShortcut": the part after the tab is shown as the shortcut.
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    const uint32_t command = item.command;
    connect(action, &QAction::triggered, this, [this, command] {
      core_.WindowCommand(command, 0, setup_.window);
      Refresh();
    });
  }
  menu_ = menu;
  menu->popup(at);
}

void PanelWindow::Notice(const QString& text) {
  lastNotice_ = text;
  LogMessage("Panel notice: %s", text.toUtf8().constData());
  if (notice_) delete notice_.data();
  auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  notice_ = box;
  if (!setup_.neverShown) box->show();
}

bool PanelWindow::HotKey(QKeyEvent* event, bool down) {
  // By the key, not its symbol: Shift+1 is '1' with Shift, as the grab sees it.
  const uint8_t vk = VirtualKeyOfKeyEvent(*event);
  if (vk == 0) return false;
  HotKeyModifiers mods;
  mods.alt = event->modifiers() & Qt::AltModifier;
  mods.ctrl = event->modifiers() & Qt::ControlModifier;
  mods.shift = event->modifiers() & Qt::ShiftModifier;
  return core_.HotKey(vk, down, mods);
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (HotKey(event, true)) {
    Refresh();
    return;
  }
  // Enter and Esc are swallowed by the core; nothing here closes the window.
  const int vk = VirtualKeyOfKeyEvent(*event);
  const bool taken = vk != 0 && core_.KeyDown(vk, setup_.window);
  const QString text = event->text();
  if (!taken && text.size() == 1 && text[0].unicode() < 0x80)
    core_.Char(text[0].unicode(), setup_.window);
  Refresh();
}

void PanelWindow::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  // A held key repeats as release and press pairs on some platforms: only
  // the real release lets a held hot key go.
  if (event->isAutoRepeat()) return;
  if (HotKey(event, false)) Refresh();
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  // Closing goes through the window logic (the system command "close"),
  // which ends the panel; the core then asks for the window to go.
  event->ignore();
  if (setup_.window != kMainWindow) {
    // The split-screen window follows the selector record, not the operator.
    core_.SystemCommand(SC_CLOSE, 0, setup_.window);
    return;
  }
  if (core_.Window() == nullptr || !core_.SystemCommand(SC_CLOSE, 0)) emit closed();
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (region_ == static_cast<int>(WindowRegion::kSelectorArea)) ApplyRegion(region_);
  // Sized by the operator: once the sizing pauses, the window takes whole
  // key columns and the selectors per row follow it.
  if (!sizingToColumns_ && opened_ && event->oldSize().width() != width()) snap_.start();
}

void PanelWindow::SnapToColumns() {
  const PanelWindowLogic* logic = core_.Window(setup_.window);
  if (isMaximized() || isMinimized() || (logic != nullptr && logic->FullScreen())) return;
  const PixelSize cell = view_->SelectorCellSize();
  if (cell.width <= 0) return;
  const int columns = ColumnsForWidth(width() + kWindowFrameAllowance, cell.width,
                                      view_->Scheme().colours.spacingHorizontal, 0);
  if (columns != core_.SelectorsPerRow() && core_.SetSelectorsPerRow(columns)) {
    LogMessage("Panel window sized to %d selectors per row", columns);
  }
  SizeToColumns(columns);
}

}  // namespace cp::ui
