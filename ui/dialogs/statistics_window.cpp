#include "ui/dialogs/statistics_window.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace cp::ui {
namespace {

// Point size of the large layout (hardware panel models, touch screens).
constexpr int kLargePointSize = 14;

struct Row {
  const char* label;
  const char* field;
};

constexpr Row kSendRates[] = {{"Before resampling", "sendBeforeResampling"},
                              {"After resampling", "sendAfterResampling"},
                              {"After encoding", "sendAfterEncoding"}};
constexpr Row kReceiveRates[] = {{"Before decoding", "receiveBeforeDecoding"},
                                 {"After decoding", "receiveAfterDecoding"},
                                 {"After resampling", "receiveAfterResampling"}};
constexpr Row kSendLoss[] = {{"Last second", "sendLossLastSecond"},
                             {"Last minute", "sendLossLastMinute"},
                             {"Since login", "sendLossSinceLogin"}};
constexpr Row kReceiveLoss[] = {{"Last second", "receiveLossLastSecond"},
                                {"Last minute", "receiveLossLastMinute"},
                                {"Since login", "receiveLossSinceLogin"}};

}  // namespace

StatisticsWindow::StatisticsWindow(const StatisticsWindowSetup& setup, std::function<void()> hidden,
                                   QWidget* parent)
    : QDialog(parent), hidden_(std::move(hidden)), large_(setup.large) {
  setModal(false);
  setWindowTitle(setup.title);
  if (large_) {
    // A maximised window without a system menu: only the title.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont f = font();
    f.setPointSize(kLargePointSize);
    setFont(f);
    setWindowState(windowState() | Qt::WindowMaximized);
  }

  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("Client &Name:"), this);
  QLineEdit* name = AddField("clientName");
  name->setAlignment(Qt::AlignLeft);
  name->setText(setup.clientName);
  nameLabel->setBuddy(name);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(name, 1);
  layout->addLayout(nameRow);

  auto group = [this](const QString& title, const Row(&rates)[3], const Row(&loss)[3]) {
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    int row = 0;
    auto heading = [&](const QString& text) {
      auto* h = new QLabel(text, box);
      QFont bold = h->font();
      bold.setBold(true);
      h->setFont(bold);
      grid->addWidget(h, row++, 0, 1, 2);
    };
    auto rows = [&](const Row(&table)[3]) {
      for (const Row& r : table) {
        auto* label = new QLabel(QString::fromLatin1(r.label), box);
        QLineEdit* field = AddField(r.field);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row++, 1);
      }
    };
    heading(QStringLiteral("Kilobits per second"));
    rows(rates);
    heading(QStringLiteral("Packet loss (%)"));
    rows(loss);
    // Spare room goes below the figures and beside the labels.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(0, 1);
    return box;
  };
  auto* directions = new QHBoxLayout;
  directions->addWidget(group(QStringLiteral("Send"), kSendRates, kSendLoss));
  directions->addWidget(group(QStringLiteral("Receive"), kReceiveRates, kReceiveLoss));
  layout->addLayout(directions, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("close"));
  close->setDefault(true);
  close->setFocus();
  connect(buttons, &QDialogButtonBox::rejected, this, &StatisticsWindow::reject);
  layout->addWidget(buttons);
}

QLineEdit* StatisticsWindow::AddField(const char* name) {
  auto* field = new QLineEdit(this);
  field->setObjectName(QString::fromLatin1(name));
  field->setReadOnly(true);
  field->setAlignment(Qt::AlignRight);
  // Room for "%6.3f" of a rate up to 9999 kbit/s.
  field->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) * 10);
  return field;
}

const QLineEdit* StatisticsWindow::Field(const char* name) const {
  return findChild<QLineEdit*>(QString::fromLatin1(name));
}

void StatisticsWindow::AddSample(const StatisticsSample& sample) {
  model_.AddSample(sample);
  ShowTexts(model_.Texts());
}

void StatisticsWindow::ShowTexts(const StatisticsTexts& t) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"sendBeforeResampling", &t.sendBeforeResampling},
      {"sendAfterResampling", &t.sendAfterResampling},
      {"sendAfterEncoding", &t.sendAfterEncoding},
      {"receiveBeforeDecoding", &t.receiveBeforeDecoding},
      {"receiveAfterDecoding", &t.receiveAfterDecoding},
      {"receiveAfterResampling", &t.receiveAfterResampling},
      {"sendLossLastSecond", &t.sendLossLastSecond},
      {"sendLossLastMinute", &t.sendLossLastMinute},
      {"sendLossSinceLogin", &t.sendLossSinceLogin},
      {"receiveLossLastSecond", &t.receiveLossLastSecond},
      {"receiveLossLastMinute", &t.receiveLossLastMinute},
      {"receiveLossSinceLogin", &t.receiveLossSinceLogin},
  };
  for (const auto& [name, text] : fields) {
    if (auto* field = findChild<QLineEdit*>(QString::fromLatin1(name))) {
      field->setText(QString::fromStdString(*text));
    }
  }
}

// "Close" and Escape only hide the window; the core destroys it.
void StatisticsWindow::reject() {
  closedByOperator_ = true;
  hide();
  if (hidden_) hidden_();
}

}  // namespace cp::ui
