/*
 * Shows the assignment model in three dependent lists and turns clicks into requests and
 * callbacks. User choices go to the model first, and the lists and buttons are then redrawn from
 * its answers. Open() must come before ListsChanged() has any effect. Every orderly close ends in
 * Finish(), which runs at once or after a label refill, as the model decides; from then on
 * finished_ turns the public calls into no-ops.
 */
#include "ui/dialogs/assignment_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "runtime/log.h"
#include "ui/qt_placement.h"

namespace cp::ui {
namespace {

// Keys big enough for a finger on the hardware panel models.
constexpr int kTouchButtonHeight = 56;
// A 10 point font becomes 15 points.
constexpr double kTouchFontScale = 1.5;
// Room for a name and a description without the list growing with them.
constexpr int kLabelListChars = 40;

// Signals are blocked because clear(), addItem() and setCurrentIndex() would otherwise run the
// currentIndexChanged handlers and pass the refill to the model as a user's choice. A current of
// -1 leaves nothing selected.
void Fill(QComboBox& box, const std::vector<AssignmentEntry>& entries, int current) {
  const QSignalBlocker quiet(box);
  box.clear();
  for (const AssignmentEntry& e : entries) box.addItem(QString::fromStdString(e.text), e.data);
  box.setCurrentIndex(current);
}

}  // namespace

AssignmentWindow::AssignmentWindow(const CConfigurationData& config, CSettingsStore& store,
                                   AssignmentWindowSetup setup, AssignmentWindowActions actions,
                                   QWidget* parent)
    : QDialog(parent),
      model_(config),
      store_(store),
      setup_(std::move(setup)),
      actions_(std::move(actions)),
      placement_(std::make_unique<QtPlacement>(*this)) {
  // The hardware panels have no system menu (and so no close box): the
  // window ends with Cancel.
  setWindowFlags(setup_.hardwareModel ? Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                      : Qt::Dialog | Qt::WindowTitleHint |
                                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(false);
  setWindowTitle(setup_.title);

  auto* layout = new QVBoxLayout(this);
  auto* lists = new QGridLayout;
  systemsLabel_ = new QLabel(QStringLiteral("&System:"), this);
  systems_ = new QComboBox(this);
  systems_->setObjectName(QStringLiteral("systems"));
  systemsLabel_->setBuddy(systems_);
  auto* categoriesLabel = new QLabel(QStringLiteral("&Category:"), this);
  categories_ = new QComboBox(this);
  categories_->setObjectName(QStringLiteral("categories"));
  categoriesLabel->setBuddy(categories_);
  auto* labelsLabel = new QLabel(QStringLiteral("&Label:"), this);
  labels_ = new QComboBox(this);
  labels_->setObjectName(QStringLiteral("labels"));
  // The width follows the minimum contents length instead of the longest entry.
  labels_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  labels_->setMinimumContentsLength(kLabelListChars);
  labelsLabel->setBuddy(labels_);
  lists->addWidget(systemsLabel_, 0, 0);
  lists->addWidget(systems_, 0, 1);
  lists->addWidget(categoriesLabel, 1, 0);
  lists->addWidget(categories_, 1, 1);
  lists->addWidget(labelsLabel, 2, 0);
  lists->addWidget(labels_, 2, 1);
  lists->setColumnStretch(1, 1);
  layout->addLayout(lists);

  auto* buttons = new QHBoxLayout;
  split_ = new QPushButton(QStringLiteral("Split Talk/Listen"), this);
  talk_ = new QPushButton(QStringLiteral("Talk Only"), this);
  listen_ = new QPushButton(QStringLiteral("Listen Only"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  for (QPushButton* b : {split_, talk_, listen_, cancel_}) {
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter in a list could
    // then press one and append a selector.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  if (setup_.hardwareModel) {
    // Read and worked from arm's length on a touch screen.
    QFont large = font();
    // pointSizeF() is -1 for a font sized in pixels; such a font is left unscaled.
    if (large.pointSizeF() > 0) large.setPointSizeF(large.pointSizeF() * kTouchFontScale);
    setFont(large);
    for (QWidget* w : std::initializer_list<QWidget*>{systems_, categories_, labels_, split_, talk_,
                                                      listen_, cancel_}) {
      w->setMinimumHeight(kTouchButtonHeight);
    }
  }
  layout->addStretch(1);
  layout->addLayout(buttons);
  setTabOrder(systems_, categories_);
  setTabOrder(categories_, labels_);
  setTabOrder(labels_, split_);
  setTabOrder(split_, talk_);
  setTabOrder(talk_, listen_);
  setTabOrder(listen_, cancel_);

  // These handlers see user choices only, as Fill() blocks the signals of its own changes. An
  // empty optional from the model means there is no filter to send.
  connect(systems_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // A new system brings its own categories before the filter goes out.
    if (const std::optional<PanelRequest> filter = model_.SelectSystem(index)) {
      ShowCategories();
      Send(*filter);
    }
  });
  connect(categories_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (const std::optional<PanelRequest> filter = model_.SelectCategory(index)) Send(*filter);
  });
  connect(labels_, &QComboBox::currentIndexChanged, this, [this](int index) {
    model_.SelectLabel(index);
    ShowButtons();
  });
  connect(split_, &QPushButton::clicked, this, [this] { Choose(kAssignSplit); });
  connect(talk_, &QPushButton::clicked, this, [this] { Choose(kAssignTalk); });
  connect(listen_, &QPushButton::clicked, this, [this] { Choose(kAssignListen); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  ShowLabels();
}

AssignmentWindow::~AssignmentWindow() {
  // Covers a window destroyed without Finish(), for example by its parent. The members still exist
  // while this body runs, so placement_ can be used.
  if (!finished_) SavePlacement();
}

// Later calls only show and raise the window again; the lists are filled and the filter sent once.
void AssignmentWindow::Open() {
  if (finished_) return;
  if (!opened_) {
    opened_ = true;
    const PanelRequest filter = model_.Open();
    ShowSystems();
    ShowCategories();
    ShowLabels();
    // The natural size is set first, so that a stored placement can override it.
    adjustSize();
    store_.RestoreWindowPlacement(*placement_, kAssignmentPlacement, false);
    // Sent last, when the lists and the placement are ready for whatever the request sets off.
    Send(filter);
  }
  // A window that is never shown has still filled its lists and sent its filter by now.
  if (setup_.neverShown) return;
  if (setup_.hardwareModel) {
    showMaximized();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void AssignmentWindow::ListsChanged() {
  if (finished_ || !opened_) return;
  // The model runs the callback to redraw the labels. True means that a close was waiting for the
  // refill to end, and it is carried out here.
  if (model_.RefillLabels([this] { ShowLabels(); })) Finish();
}

void AssignmentWindow::CloseByPanel() {
  if (finished_) return;
  // Set before the close, which may be put off, so that a reject() in the meantime does not report
  // a cancel by the operator.
  closing_ = true;
  if (model_.RequestClose()) Finish();
}

// QDialog brings Escape and the close box here too. The base reject() is not called: the window
// stays until the model permits the close, and Finish() hides it.
void AssignmentWindow::reject() {
  if (finished_) return;
  // Closed by the operator: the assignment mode ends with the window.
  if (!closing_ && !cancelled_ && actions_.cancelled) {
    // Set before the callback, so that a reject() made from inside it does not report the cancel
    // twice.
    cancelled_ = true;
    actions_.cancelled();
  }
  closing_ = true;
  if (model_.RequestClose()) Finish();
}

void AssignmentWindow::Send(const PanelRequest& request) {
  if (actions_.send) actions_.send(request);
}

void AssignmentWindow::ShowSystems() {
  Fill(*systems_, model_.Systems(), model_.SystemIndex());
  systems_->setVisible(model_.SystemsShown());
  systemsLabel_->setVisible(model_.SystemsShown());
}

void AssignmentWindow::ShowCategories() {
  Fill(*categories_, model_.Categories(), model_.CategoryIndex());
  categories_->setEnabled(!model_.Categories().empty());
}

void AssignmentWindow::ShowLabels() {
  Fill(*labels_, model_.Labels(), model_.LabelIndex());
  labels_->setEnabled(model_.LabelsEnabled());
  // Fill() keeps the index handler from running, so the buttons must be brought up to date here.
  ShowButtons();
}

void AssignmentWindow::ShowButtons() {
  const AssignmentButtons b = model_.Buttons();
  split_->setEnabled(b.split);
  talk_->setEnabled(b.talk);
  listen_->setEnabled(b.listen);
}

// Nothing happens when the model yields no selector. The window stays open afterwards, so the
// operator can add several selectors in a row.
void AssignmentWindow::Choose(int function) {
  const std::optional<AssignedSelector> s = model_.Choose(function);
  if (!s) return;
  LogMessage("Selector assignment: label %d, function %d", s->label, s->function);
  if (actions_.chosen) actions_.chosen(s->label, s->function);
}

void AssignmentWindow::SavePlacement() {
  // A window that was never opened or never appears has no position worth storing and must not
  // overwrite the saved one.
  if (opened_ && !setup_.neverShown) {
    store_.SaveWindowPlacement(*placement_, kAssignmentPlacement, true);
  }
}

// Setting finished_ first makes later calls return and stops the destructor from saving again. The
// placement is saved while the window is still shown. Clearing the model and redrawing leaves the
// lists empty, and deleteLater() is used because this can run inside a click handler of one of the
// window's own buttons.
void AssignmentWindow::Finish() {
  finished_ = true;
  SavePlacement();
  model_.Clear();
  ShowSystems();
  ShowCategories();
  ShowLabels();
  hide();
  deleteLater();
}

}  // namespace cp::ui
