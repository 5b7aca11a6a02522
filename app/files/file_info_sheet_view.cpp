/*
 * Builds the Get Info dialog and keeps it in step with the sheet it owns. The constructor lays out
 * header, facts, permission boxes and buttons, then subscribes to the model's observables and the
 * pane's running state; each of them calls refresh(), which rereads what is shown below the
 * header. Edits go the other way: a permission box writes its bit through the sheet, and Apply
 * asks the sheet to apply it. Rows and boxes are reached by fixed indexes, so the label table, the
 * column bits and the calls in refresh() must keep one order.
 */
#include "app/files/file_info_sheet_view.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/files/file_icon.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "filebrowser/path_names.h"
#include "kit/palette.h"

namespace norvo::app_files {

namespace {

using filebrowser::FileInfoSheet;

constexpr double kFactTextSize = 12.5;
// A label's place here is the index refresh() passes to setFact(): 0 is the size, 8 the group.
// Inserting or moving a label means renumbering those calls.
constexpr std::array<const char*, 9> kFactLabels = {"Size",     "Where", "Links to", "Modified", "Changed",
                                                    "Deleted", "Was in", "Owner",   "Group"};
constexpr std::array<const char*, 3> kInfoRowTitles = {"Owner", "Group", "Everyone"};
// The values of read, write and execute within one octal digit, so a row with the first two ticked
// stands for 4 + 2 = 6. The order must match the column titles in makePermissions().
constexpr std::array<std::uint32_t, 3> kInfoColumnBits = {4, 2, 1};

// The grouped box behind the facts: a rounded well, drawn in the appearance in force.
class InfoWell : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, app_kit::resolved(kit::palette().well));
  }
};

QLabel* infoText(const QString& text, double size, const kit::AdaptiveColour& colour, QWidget* parent,
                 QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text, parent);
  label->setFont(app_kit::kitFont(size, weight));
  app_kit::tint(label, QPalette::WindowText, colour);
  return label;
}

// The locale's abbreviated date and its time with seconds.
std::string infoDateTime(filebrowser::Seconds time) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count());
  const QLocale locale;
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  // A short format without seconds gets them after the minutes: "h:mm AP" turns into "h:mm:ss AP".
  // One that already has an s is left alone, so seconds are not shown twice.
  if (!timeFormat.contains('s')) timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
  return (locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
          locale.toString(at.time(), timeFormat))
      .toStdString();
}

}  // namespace

// Looks the type up by name only; the item itself isn't read. A name the database doesn't know
// gives an empty string.
std::string FileInfoSheetView::describeType(const std::string& mimeType) {
  const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
  return type.isValid() ? type.comment().toStdString() : std::string();
}

// The sheet must come with a model and a files object, as info() and files() are dereferenced here
// and in refresh() without a check. The child widgets belong to the dialog through their parents,
// so the raw pointers kept in members need no deleting.
FileInfoSheetView::FileInfoSheetView(FileInfoSheet sheet, filebrowser::FileTexts texts, QWidget* parent)
    : QDialog(parent), sheet_(std::move(sheet)), texts_(std::move(texts)) {
  setObjectName("files.info");
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(kMinWidth);
  app_kit::tint(this, QPalette::Window, kit::palette().sheetBackground);
  const auto& item = sheet_.info()->item;
  setWindowTitle(QString::fromStdString(item.name));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(16);

  auto* header = new QHBoxLayout();
  header->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setPixmap(FileIcon{item, 44}.pixmap(devicePixelRatioF()));
  header->addWidget(icon);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(3);
  auto* name = infoText(QString::fromStdString(item.name), 18, kit::palette().primaryText, this, QFont::Bold);
  name->setWordWrap(true);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(name);
  kind_ = infoText(QString::fromStdString(FileInfoSheet::kindText(item, describeType)), kFactTextSize,
                   kit::palette().secondaryText, this);
  lines->addWidget(kind_);
  header->addLayout(lines, 1);
  column->addLayout(header);
  column->addWidget(makeFacts());
  column->addWidget(makePermissions());
  problem_ = infoText({}, kFactTextSize, kit::palette().danger, this);
  problem_->setWordWrap(true);
  column->addWidget(problem_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  done_ = new QPushButton("Done", this);
  app_kit::NVButtonStyle::apply(done_, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  // Buttons in a dialog are auto-default unless told otherwise, and a focused Done would then take
  // Enter. Switched off, Enter goes to Apply.
  done_->setAutoDefault(false);
  apply_ = new QPushButton("Apply", this);
  apply_->setObjectName("files.info.apply");
  app_kit::NVButtonStyle::apply(apply_, app_kit::NVButtonStyle::Kind::kPrimary, 32);
  apply_->setDefault(true);
  buttons->addWidget(done_);
  buttons->addWidget(apply_);
  column->addLayout(buttons);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (sheet_.canApply()) sheet_.apply();
  });
  // Done, Escape or the window's close: the count stops whichever way the sheet goes.
  connect(this, &QDialog::finished, this, [this] { sheet_.close(); });

  auto& model = *sheet_.info();
  // The subscriptions live in a member declared after sheet_, so they are destroyed before the
  // sheet they watch. They come after the widgets are built, since refresh() uses the fact rows,
  // the boxes, the problem line and the Apply button.
  watches_.push_back(model.owner.subscribe([this] { refresh(); }));
  watches_.push_back(model.group.subscribe([this] { refresh(); }));
  watches_.push_back(model.changed.subscribe([this] { refresh(); }));
  watches_.push_back(model.size.subscribe([this] { refresh(); }));
  watches_.push_back(model.count.subscribe([this] { refresh(); }));
  watches_.push_back(model.counting.subscribe([this] { refresh(); }));
  watches_.push_back(model.problem.subscribe([this] { refresh(); }));
  watches_.push_back(model.mode.subscribe([this] { refresh(); }));
  watches_.push_back(model.applied.subscribe([this] { refresh(); }));
  watches_.push_back(sheet_.files()->running.subscribe([this] { refresh(); }));
  refresh();
}

// Deleting a dialog that is still open emits no finished(), so the sheet is closed here too. After
// an ordinary close this is a second call, which close() has to tolerate.
FileInfoSheetView::~FileInfoSheetView() { sheet_.close(); }

QWidget* FileInfoSheetView::makeFacts() {
  auto* well = new InfoWell(this);
  auto* grid = new QGridLayout(well);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(10);
  // Every row is made up front with an empty value and stays in the grid; setFact() only shows or
  // hides it. The fixed label width keeps the value column in place whichever rows are hidden.
  for (std::size_t i = 0; i < kFactLabels.size(); ++i) {
    auto* label = infoText(kFactLabels[i], kFactTextSize, kit::palette().secondaryText, well);
    label->setFixedWidth(kLabelWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* value = infoText({}, kFactTextSize, kit::palette().primaryText, well);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label, static_cast<int>(i), 0, Qt::AlignTop);
    grid->addWidget(value, static_cast<int>(i), 1, Qt::AlignTop);
    facts_.push_back({label, value});
  }
  grid->setColumnStretch(1, 1);
  return well;
}

QWidget* FileInfoSheetView::makePermissions() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QHBoxLayout();
  heading->addWidget(infoText("Permissions", 13, kit::palette().primaryText, box, QFont::DemiBold));
  heading->addStretch(1);
  modeText_ = new QLabel(box);
  modeText_->setFont(app_kit::kitFont(12, QFont::Normal, true));
  app_kit::tint(modeText_, QPalette::WindowText, kit::palette().secondaryText);
  heading->addWidget(modeText_);
  column->addLayout(heading);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  const char* titles[] = {"Read", "Write", "Execute"};
  for (int c = 0; c < 3; ++c) grid->addWidget(infoText(titles[c], 11.5, kit::palette().tertiaryText, box), 0, c + 1);
  for (int r = 0; r < 3; ++r) {
    grid->addWidget(infoText(kInfoRowTitles[static_cast<std::size_t>(r)], kFactTextSize, kit::palette().secondaryText, box),
                    r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      auto* check = new QCheckBox(box);
      const std::uint32_t bit = kInfoColumnBits[static_cast<std::size_t>(c)];
      // toggled also fires when code changes the box, which is why refresh() blocks signals while
      // it sets them. Ticking Write in the Group row calls setBit(1, 2, true).
      connect(check, &QCheckBox::toggled, this, [this, r, bit](bool on) { sheet_.setBit(r, bit, on); });
      grid->addWidget(check, r + 1, c + 1);
      // The same row * 3 + column that box() uses: Execute in the Group row is 1 * 3 + 2 = 5.
      boxes_[static_cast<std::size_t>(r * 3 + c)] = check;
    }
  }
  grid->setColumnStretch(4, 1);
  column->addLayout(grid);
  return box;
}

// No value hides the row and leaves its old text behind; an empty string still shows the row, so
// refresh() turns empties into nullopt where the row should vanish.
void FileInfoSheetView::setFact(std::size_t index, std::optional<std::string> value) {
  facts_[index].label->setVisible(value.has_value());
  facts_[index].value->setVisible(value.has_value());
  if (value) facts_[index].value->setText(QString::fromStdString(*value));
}

void FileInfoSheetView::refresh() {
  const auto& info = *sheet_.info();
  const auto& item = info.item;
  const auto& files = *sheet_.files();
  using Text = std::optional<std::string>;
  setFact(0, sheet_.sizeText(texts_.byteCount));
  const std::string where = filebrowser::containingFolder(item.path);
  setFact(1, files.displayPath(where.empty() ? std::string("/") : where));
  setFact(2, item.link ? Text(item.linkTarget) : std::nullopt);
  setFact(3, infoDateTime(item.modified));
  setFact(4, info.changed() ? Text(infoDateTime(*info.changed())) : std::nullopt);
  setFact(5, item.trashedAt ? Text(infoDateTime(*item.trashedAt)) : std::nullopt);
  setFact(6, item.trashedFrom.empty() ? std::nullopt : Text(files.displayPath(item.trashedFrom)));
  setFact(7, info.owner().empty() ? std::nullopt : Text(info.owner()));
  setFact(8, info.group().empty() ? std::nullopt : Text(info.group()));
  modeText_->setText(QString::fromStdString(FileInfoSheet::modeText(info.mode())));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      QCheckBox* check = box(r, c);
      // Without the blocker setChecked() would emit toggled and send the value just read back
      // through setBit(), as if the user had clicked.
      const QSignalBlocker quiet(check);
      check->setChecked(sheet_.bit(r, kInfoColumnBits[static_cast<std::size_t>(c)]));
    }
  }
  problem_->setText(info.problem() ? QString::fromStdString(*info.problem()) : QString());
  problem_->setVisible(info.problem().has_value());
  apply_->setEnabled(sheet_.canApply());
}

std::vector<std::pair<QString, QString>> FileInfoSheetView::facts() const {
  std::vector<std::pair<QString, QString>> out;
  // isHidden() reflects the explicit hide from setFact(), whereas isVisible() would be false for
  // every row until the dialog is on screen.
  for (const auto& row : facts_)
    if (!row.value->isHidden()) out.emplace_back(row.label->text(), row.value->text());
  return out;
}

}  // namespace norvo::app_files

#include "moc_file_info_sheet_view.cpp"
