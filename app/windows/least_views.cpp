#include "app/windows/least_views.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/terminal/terminal_renderer.h"
#include "session/terminal_session.h"

namespace norvo::app_windows {

namespace tk = terminalkit;
using desks::PaneID;
using desks::SidebarDestination;

QString pageTitle(SidebarDestination page) {
  switch (page) {
    case SidebarDestination::kHosts: return QStringLiteral("Hosts");
    case SidebarDestination::kRunning: return QStringLiteral("Running");
    case SidebarDestination::kFiles: return QStringLiteral("SFTP");
    case SidebarDestination::kForwarding: return QStringLiteral("Port Forwarding");
    case SidebarDestination::kSnippets: return QStringLiteral("Snippets");
    case SidebarDestination::kKeys: return QStringLiteral("Keys");
    case SidebarDestination::kKnownHosts: return QStringLiteral("Known Hosts");
    case SidebarDestination::kHistory: return QStringLiteral("History");
    case SidebarDestination::kHelp: return QStringLiteral("Help");
  }
  return {};
}

// ---- The tab strip

WindowTabStrip::WindowTabStrip(desks::WindowModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
  setFixedHeight(52);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 10, 8, 10);
  auto* sidebar = new QToolButton(this);
  sidebar->setText(QStringLiteral("☰"));
  sidebar->setToolTip(QStringLiteral("Show Sidebar"));
  connect(sidebar, &QToolButton::clicked, this, [this] { if (actions_.toggleSidebar) actions_.toggleSidebar(); });
  outer->addWidget(sidebar);
  row_ = new QHBoxLayout();
  row_->setSpacing(4);
  outer->addLayout(row_);
  plus_ = new QToolButton(this);
  plus_->setText(QStringLiteral("+"));
  plus_->setToolTip(QStringLiteral("New Desk"));
  connect(plus_, &QToolButton::clicked, this, [this] { if (actions_.newTab) actions_.newTab(); });
  outer->addWidget(plus_);
  outer->addStretch(1);
  auto* panel = new QToolButton(this);
  panel->setText(QStringLiteral("◧"));
  panel->setToolTip(QStringLiteral("Show Side Panel"));
  connect(panel, &QToolButton::clicked, this, [this] { if (actions_.togglePanel) actions_.togglePanel(); });
  outer->addWidget(panel);
  refresh();
}

void WindowTabStrip::refresh() {
  const auto& titles = model_.deskTitles();
  const bool showing = model_.showsDesk();
  const std::size_t count = model_.tabs().size();
  if (pills_.size() != count) {
    // Taken out at once; deleted later, as the click that got here may come from one.
    for (auto* b : pills_) row_->removeWidget(b), b->hide(), b->deleteLater();
    for (auto* b : closers_) row_->removeWidget(b), b->hide(), b->deleteLater();
    pills_.clear();
    closers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      auto* pill = new QToolButton(this);
      pill->setCheckable(true);
      pill->setFixedHeight(32);
      pill->setToolButtonStyle(Qt::ToolButtonTextOnly);
      const int index = static_cast<int>(i);
      connect(pill, &QToolButton::clicked, this, [this, index] { model_.selectDesk(index); });
      pill->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(pill, &QToolButton::customContextMenuRequested, this, [this, index] {
        if (index < static_cast<int>(model_.tabs().size()) && actions_.rename) actions_.rename(*model_.tabs()[index]);
      });
      auto* close = new QToolButton(this);
      close->setText(QStringLiteral("×"));
      close->setToolTip(QStringLiteral("Close Desk"));
      close->setAutoRaise(true);
      connect(close, &QToolButton::clicked, this, [this, index] { if (actions_.closeDesk) actions_.closeDesk(index); });
      row_->addWidget(pill);
      row_->addWidget(close);
      pill->show();
      close->show();
      pills_.push_back(pill);
      closers_.push_back(close);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    pills_[i]->setText(QString::fromStdString(i < titles.size() ? titles[i] : std::string()));
    pills_[i]->setChecked(showing && static_cast<int>(i) == model_.selected());
  }
}

// ---- The sidebar

AppSidebar::AppSidebar(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 12, 8, 8);
  newDesk_ = new QToolButton(this);
  newDesk_->setText(QStringLiteral("New Desk"));
  newDesk_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  newDesk_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(newDesk_, &QToolButton::clicked, this, [this] { if (actions_.newDesk) actions_.newDesk(); });
  column->addWidget(newDesk_);
  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  for (int i = 0; i <= static_cast<int>(SidebarDestination::kHelp); ++i) {
    auto* item = new QListWidgetItem(pageTitle(static_cast<SidebarDestination>(i)), list_);
    item->setData(Qt::UserRole, i);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (actions_.open) actions_.open(static_cast<SidebarDestination>(item->data(Qt::UserRole).toInt()));
  });
  column->addWidget(list_, 1);
  auto* settings = new QToolButton(this);
  settings->setText(QStringLiteral("Settings"));
  connect(settings, &QToolButton::clicked, this, [this] { if (actions_.openSettings) actions_.openSettings(); });
  column->addWidget(settings);
}

void AppSidebar::setSelection(std::optional<SidebarDestination> page) {
  const QSignalBlocker block(list_);
  if (!page) {
    list_->clearSelection();
    list_->setCurrentRow(-1);
    return;
  }
  list_->setCurrentRow(static_cast<int>(*page));
}

}  // namespace norvo::app_windows
