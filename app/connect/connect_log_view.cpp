/*
 * Lays out a terminal's connection log as a sheet, from one snapshot of the handle's lines taken
 * when the sheet is built. The model flattens that snapshot into header rows and line rows that
 * refer to lines by index, the list asks it for roles row by row, and the delegate paints what
 * those roles return. The copy button works from its own copy of the same snapshot, so it agrees
 * with the list even if the handle's log changes while the sheet is open. An empty log ends the
 * construction early, leaving the sheet without list or model.
 */
#include "app/connect/connect_log_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/copy_button.h"
#include "kit/palette.h"

namespace norvo::app_connect {

ConnectLogModel::ConnectLogModel(std::vector<session::ConnectLine> lines, connect::TimeText timeText, QObject* parent)
    : QAbstractListModel(parent), lines_(std::move(lines)), timeText_(std::move(timeText)) {
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].attempt != previous) rows_.push_back({true, i});
    previous = lines_[i].attempt;
    rows_.push_back({false, i});
  }
}

int ConnectLogModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: an item has no children, so a valid parent gets 0.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConnectLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const auto& line = lines_[row.line];
  const auto& palette = kit::palette();
  switch (role) {
    case Qt::DisplayRole:
      if (row.header) return QString::fromStdString("Connecting at " + timeText_(line.began));
      return QString::fromStdString(line.text);
    case kHeaderRole:
      return row.header;
    case kElapsedRole:
      // A header has no elapsed time; its empty QVariant reads as an empty string.
      return row.header ? QVariant() : QVariant(QString("+%1 ms").arg(line.elapsedMS));
    case kRedRole:
      // ForegroundRole picks its colour by the same prefix test, so the two must change together.
      return !row.header && line.text.starts_with("Could not");
    case Qt::ForegroundRole:
      if (row.header) return app_kit::resolved(palette.secondaryText);
      return app_kit::resolved(line.text.starts_with("Could not") ? palette.danger : palette.primaryText);
    case Qt::FontRole:
      return row.header ? app_kit::kitFont(11.5, QFont::DemiBold) : app_kit::kitFont(12, QFont::Normal, true);
    default:
      return {};
  }
}

namespace {

// Draws a line row as its elapsed time, right-aligned in 76 points, then its text.
class LineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.data(ConnectLogModel::kHeaderRole).toBool()) return QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setFont(index.data(Qt::FontRole).value<QFont>());
    QRect elapsed = option.rect;
    elapsed.setWidth(76);
    painter->setPen(app_kit::resolved(kit::palette().tertiaryText));
    painter->drawText(elapsed, Qt::AlignRight | Qt::AlignVCenter, index.data(ConnectLogModel::kElapsedRole).toString());
    // The text starts 12 past the time column: in a row from x = 0 and 500 wide, the time ends at
    // 76 and the text runs from 88 with 412 left.
    QRect body = option.rect.adjusted(76 + 12, 0, 0, 0);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    painter->drawText(body, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
};

}  // namespace

ConnectLogView::ConnectLogView(std::shared_ptr<session::TerminalHandle> handle, QString hostName,
                               std::function<void()> done, QWidget* parent, connect::TimeText timeText)
    : QWidget(parent), handle_(std::move(handle)) {
  setObjectName("pane.connect.log");
  setMinimumSize(560, 360);
  resize(680, 460);
  setAutoFillBackground(true);
  const auto& palette = kit::palette();
  app_kit::tint(this, QPalette::Window, palette.sheetBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 16, 16, 16);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  auto* title = new QLabel("Connection Log", this);
  title->setFont(app_kit::kitFont(15, QFont::DemiBold));
  auto* host = new QLabel(hostName, this);
  host->setFont(app_kit::kitFont(12));
  app_kit::tint(host, QPalette::WindowText, palette.secondaryText);
  titles->addWidget(title);
  titles->addWidget(host);
  header->addLayout(titles);
  header->addStretch(1);
  const auto lines = handle_->connectLog();
  // The lambda copies `lines` and `timeText`, and must do so before `timeText` is moved into the
  // model below.
  copy_ = new app_kit::CopyButton("Copy", "doc.on.doc",
                                  [lines, timeText] { return QString::fromStdString(connect::connectLogText(lines, timeText)); },
                                  this);
  app_kit::NVButtonStyle::apply(copy_, app_kit::NVButtonStyle::Kind::kSecondary, 30);
  copy_->setEnabled(!lines.empty());
  done_ = new QPushButton("Done", this);
  app_kit::NVButtonStyle::apply(done_, app_kit::NVButtonStyle::Kind::kPrimary, 30);
  done_->setDefault(true);
  connect(done_, &QPushButton::clicked, this, [done] {
    if (done) done();
  });
  header->addWidget(copy_);
  header->addWidget(done_);
  column->addLayout(header);

  auto* separator = new QWidget(this);
  separator->setFixedHeight(1);
  separator->setAutoFillBackground(true);
  app_kit::tint(separator, QPalette::Window, palette.separator);
  column->addWidget(separator);

  if (lines.empty()) {
    empty_ = new QLabel("Nothing was logged: this shell did not connect to a host.", this);
    empty_->setFont(app_kit::kitFont(12.5));
    empty_->setAlignment(Qt::AlignCenter);
    app_kit::tint(empty_, QPalette::WindowText, palette.secondaryText);
    column->addWidget(empty_, 1);
    return;
  }
  model_ = new ConnectLogModel(lines, std::move(timeText), this);
  list_ = new QListView(this);
  list_->setModel(model_);
  // Lets the list measure one row and use that size for the rest instead of asking for thousands
  // of sizes; it relies on header and line rows sharing a height.
  list_->setUniformItemSizes(true);
  list_->setSpacing(1);
  list_->setFrameShape(QFrame::NoFrame);
  // The view does not own its delegate, so the delegate is made its child to be deleted with it.
  list_->setItemDelegate(new LineDelegate(list_));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setContentsMargins(16, 16, 16, 16);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  column->addWidget(list_, 1);
  list_->scrollToBottom();
}

}  // namespace norvo::app_connect

#include "moc_connect_log_view.cpp"
