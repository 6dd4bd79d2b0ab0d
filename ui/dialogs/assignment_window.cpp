#include "ui/dialogs/assignment_window.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "config/configuration_data.h"
#include "config/label_info.h"
#include "panel/logic/panel_types.h"

namespace cp::ui {

AssignmentWindow::AssignmentWindow(const CConfigurationData& config,
                                   std::function<void(int, int)> chosen, QWidget* parent)
    : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Selector Assignment"));
  auto* layout = new QVBoxLayout(this);
  auto* labels = new QListWidget(this);
  labels->setObjectName(QStringLiteral("labels"));
  for (int id = kFirstLabelId; id <= kLastLabelId; ++id) {
    const std::optional<LabelInfo> info = config.GetLabelInfo(id);
    if (!info) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(info->Name()), labels);
    item->setData(Qt::UserRole, id);
  }
  layout->addWidget(labels);
  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, int> modes[] = {{"Talk", kSelectorModeTalk},
                                               {"Listen", kSelectorModeListen},
                                               {"Talk and Listen", kSelectorModeTalkListen}};
  for (const auto& [text, mode] : modes) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    const int selectorMode = mode;
    connect(button, &QPushButton::clicked, this, [labels, selectorMode, chosen] {
      const QListWidgetItem* item = labels->currentItem();
      if (item == nullptr) return;
      chosen(item->data(Qt::UserRole).toInt(), selectorMode);
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
}

}  // namespace cp::ui
