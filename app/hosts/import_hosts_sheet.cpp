/*
 * Shows a sheet that lists the hosts of an SSH configuration with a tick on each and copies the
 * ticked ones into the model's book. Entries come from the model at first showing, or from a
 * chosen file read through the session; both ways end in fill, which turns entries into candidates
 * and sets the starting ticks. rebuildList then draws the rows from candidates_ and chosen_, and
 * refresh brings the labels, visibility and confirm button in line with the same state. Confirming
 * hands the ticked hosts and the picked group to the model, then calls done_.
 */
#include "app/hosts/import_hosts_sheet.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/tiles.h"
#include "connect/connect_model.h"
#include "kit/palette.h"
#include "kit/tile.h"
#include "session/terminal_session.h"

namespace norvo::app_hosts {

namespace {

QString importText(const std::string& text) { return QString::fromStdString(text); }

// A system symbol drawn in a colour of the kit, redrawn with the appearance.
class SymbolMark : public QWidget {
 public:
  SymbolMark(std::string symbol, kit::AdaptiveColour colour, int size, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), colour_(colour) {
    setFixedSize(size, size);
    // The mark sits on top of a button, so clicks must fall through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const std::string& symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    app_kit::drawSymbol(painter, QRectF(rect()), symbol_, app_kit::resolved(colour_));
  }

 private:
  std::string symbol_;
  kit::AdaptiveColour colour_;
};

// The line under a candidate's label: where it logs in, then the hosts it
// goes through.
QString candidateSubtitle(const hosts::SavedHost& host) {
  // The bare address stands in when the host gives no address text. An address text of "box" with
  // a jump of "gate" reads "box · via gate".
  std::string text = host.addressText();
  if (text.empty()) text = host.address;
  if (!host.jump.empty()) text += " \u00B7 via " + host.jump;
  return importText(text);
}

// One candidate as a plain row that ticks and unticks it as a whole.
QPushButton* candidateRow(const ImportHostsSheet::Candidate& candidate, bool ticked, QWidget* parent) {
  auto* row = new QPushButton(parent);
  row->setObjectName(QStringLiteral("import.row"));
  row->setProperty("candidate", importText(candidate.id));
  row->setFlat(true);
  row->setAutoDefault(false);
  // A host already in the book stays listed but its row can't be clicked, so its id never enters
  // chosen_ through toggle.
  row->setEnabled(!candidate.inBook);
  row->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 8, 14, 8);
  line->setSpacing(10);
  const kit::Palette& colours = kit::palette();
  // Being in the book outranks the tick. The look is settled here for the row's whole life, which
  // is why a changed tick needs a new row.
  auto* tick = candidate.inBook ? new SymbolMark("checkmark.circle", colours.tertiaryText, 17, row)
               : ticked         ? new SymbolMark("checkmark.circle.fill", colours.accent, 17, row)
                                : new SymbolMark("circle", colours.secondaryText, 17, row);
  tick->setObjectName(QStringLiteral("import.tick"));
  line->addWidget(tick, 0, Qt::AlignVCenter);
  auto* tile = new app_kit::HostTile(kit::tileLook(candidate.host), 28, 8, false, row);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(tile, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* label = new QLabel(importText(candidate.host.label), row);
  label->setObjectName(QStringLiteral("import.label"));
  // The text comes out of a configuration file; left to itself a QLabel would guess whether it is
  // markup and might render it as such.
  label->setTextFormat(Qt::PlainText);
  label->setFont(app_kit::kitFont(13.5, QFont::Normal, true));
  app_kit::tint(label, QPalette::WindowText, colours.primaryText);
  auto* subtitle = new QLabel(candidateSubtitle(candidate.host), row);
  subtitle->setObjectName(QStringLiteral("import.subtitle"));
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setFont(app_kit::kitFont(11.5));
  app_kit::tint(subtitle, QPalette::WindowText, colours.secondaryText);
  texts->addWidget(label);
  texts->addWidget(subtitle);
  line->addLayout(texts);
  line->addStretch(1);
  line->addSpacing(8);
  if (candidate.inBook) {
    auto* added = new QLabel(QStringLiteral("Added"), row);
    added->setObjectName(QStringLiteral("import.added"));
    added->setFont(app_kit::kitFont(12));
    app_kit::tint(added, QPalette::WindowText, colours.tertiaryText);
    line->addWidget(added, 0, Qt::AlignVCenter);
  }
  // Must come after the last child is added: it makes the whole row one click target, and a child
  // created later would swallow the clicks that land on it.
  for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A QPushButton takes its size hint from its own text and icon, not from a layout placed in it;
  // without this minimum the row would be too low for its two lines of text.
  row->setMinimumHeight(line->sizeHint().height());
  return row;
}

}  // namespace

ImportHostsSheet::ImportHostsSheet(connect::ConnectModel& model, std::shared_ptr<session::TerminalSession> session,
                                   std::function<void()> done, QWidget* parent)
    : NVSheet(QStringLiteral("Import Hosts"), QStringLiteral("Import"), parent),
      model_(model),
      session_(std::move(session)),
      done_(std::move(done)) {
  setObjectName(QStringLiteral("import.sheet"));
  // A replaceable step: pick calls whatever is stored here and takes an empty path to mean that
  // nothing was chosen.
  choosePath = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Choose an SSH Configuration File"));
  };

  auto* from = new app_kit::FormSection({}, this);
  auto* fromLine = new QWidget;
  auto* fromRow = new QHBoxLayout(fromLine);
  fromRow->setContentsMargins(0, 0, 0, 0);
  sourceLabel_ = new QLabel(fromLine);
  sourceLabel_->setObjectName(QStringLiteral("import.source"));
  sourceLabel_->setTextFormat(Qt::PlainText);
  sourceLabel_->setFont(app_kit::kitFont(13.5, QFont::Normal, true));
  sourceLabel_->setMinimumWidth(40);
  // With its width hint ignored, a long file name can't push the sheet wider; the label takes the
  // room left over and refresh shortens the text to fit.
  sourceLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fromRow->addWidget(sourceLabel_, 1, Qt::AlignVCenter);
  fromRow->addSpacing(8);
  choose_ = new QPushButton(QStringLiteral("Choose File\u2026"), fromLine);
  choose_->setObjectName(QStringLiteral("import.choose"));
  choose_->setAutoDefault(false);
  app_kit::NVButtonStyle::apply(choose_, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  connect(choose_, &QPushButton::clicked, this, [this] { pick(); });
  fromRow->addWidget(choose_, 0, Qt::AlignVCenter);
  from->addRow(new app_kit::FormRow(QStringLiteral("From"), fromLine));
  QLabel* footer = app_kit::colouredLine(
      QStringLiteral("Each host is copied with its address, user, port and the hosts it goes through. Its keys "
                     "are not: this device's key logs in, as on every host."),
      kit::palette().tertiaryText, 12);
  footer->setTextFormat(Qt::PlainText);
  from->footer()->addWidget(footer);
  content()->addWidget(from);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("import.reading"));
  // An equal minimum and maximum of 0 makes Qt show a busy bar, as the length of a read isn't
  // known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(6);
  content()->addWidget(progress_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("import.status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setFont(app_kit::kitFont(12.5));
  content()->addWidget(status_);

  hostsSection_ = new app_kit::FormSection(QStringLiteral("Hosts"), this);
  rowsBox_ = hostsSection_->addRowGroup();
  // A widget holds a single layout, so a column the row group already has is reused.
  rowsColumn_ = qobject_cast<QVBoxLayout*>(rowsBox_->layout());
  if (!rowsColumn_) {
    rowsColumn_ = new QVBoxLayout(rowsBox_);
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(0);
  }
  content()->addWidget(hostsSection_);

  groupSection_ = new app_kit::FormSection({}, this);
  groupPicker_ = new QComboBox;
  groupPicker_->setObjectName(QStringLiteral("import.group"));
  // activated comes only from the user's choice. The clearing and refilling in rebuildList doesn't
  // raise it, so group_ survives a rebuild; currentIndexChanged would overwrite it there.
  connect(groupPicker_, &QComboBox::activated, this, [this](int index) {
    const QString id = groupPicker_->itemData(index).toString();
    group_ = id.isEmpty() ? std::nullopt : hosts::Uuid::parse(id.toStdString());
  });
  groupSection_->addRow(new app_kit::FormRow(QStringLiteral("Group"), groupPicker_));
  content()->addWidget(groupSection_);

  connect(this, &NVSheet::confirmed, this, [this] {
    if (newChosen() > 0) importChosen();
  });
  refresh();
}

// Callbacks hold their own copy of this shared flag, so they can still read it once the sheet is
// gone.
ImportHostsSheet::~ImportHostsSheet() { *alive_ = false; }

void ImportHostsSheet::showEvent(QShowEvent* event) {
  // The entries read at start stand for ~/.ssh/config: no request, and the
  // model's own error for that file belongs to the page, not this sheet.
  if (source_.empty()) {
    // Set before fill, whose refresh shows the name. A source that is already set skips this
    // block, so a sheet shown again keeps its list and ticks.
    source_ = "~/.ssh/config";
    fill(model_.configHosts());
  }
  NVSheet::showEvent(event);
}

void ImportHostsSheet::pick() {
  if (picking_ || !choosePath) return;
  picking_ = true;
  // The file dialog runs its own event loop, in which the sheet may be destroyed or asked to pick
  // again. picking_ turns away the second call; the local copy of the flag must be taken
  // beforehand and checked before any member is touched.
  const std::shared_ptr<bool> alive = alive_;
  const QString path = choosePath(this);
  if (!*alive) return;
  picking_ = false;
  if (!path.isEmpty()) readFile(path);
}

void ImportHostsSheet::readFile(const QString& path) {
  source_ = QFileInfo(path).fileName().toStdString();
  // A count, not a flag: with two reads out, the first answer brings it from 2 to 1 and one is
  // still awaited. The old list stays up until an answer replaces it.
  ++pendingReads_;
  error_.clear();
  refresh();
  // Several reads may be on their way; each answer shows when it comes, the
  // last to arrive winning.
  session_->readSSHConfig(path.toStdString(), [this, alive = alive_](const ::norvo::core::v1::Hosts& reply) {
    if (!*alive) return;
    --pendingReads_;
    // Set before fill, whose refresh displays it; an answer without an error clears the message of
    // an earlier one.
    error_ = reply.error().empty() ? std::string() : "The file could not be read: " + reply.error();
    fill(std::vector<::norvo::core::v1::ConfigHost>(reply.hosts().begin(), reply.hosts().end()));
  });
}

// Replaces the list and starts the ticks afresh: every host without a twin in the book is ticked.
// Of three entries with one twin, two are ticked and the button reads "Import 2". Ticks go by id,
// so entries sharing an alias are ticked and unticked together.
void ImportHostsSheet::fill(const std::vector<::norvo::core::v1::ConfigHost>& entries) {
  candidates_.clear();
  chosen_.clear();
  for (const auto& entry : entries) {
    Candidate candidate{entry.alias(), model_.hostFromConfig(entry), false};
    candidate.inBook = model_.bookTwin(candidate.host).has_value();
    if (!candidate.inBook) chosen_.insert(candidate.id);
    candidates_.push_back(std::move(candidate));
  }
  rebuildList();
  refresh();
}

void ImportHostsSheet::toggle(const std::string& id) {
  // erase returns how many ids it removed; 0 means the host wasn't ticked, so it is ticked now.
  if (!chosen_.erase(id)) chosen_.insert(id);
  rebuildList();
  refresh();
}

std::size_t ImportHostsSheet::newChosen() const {
  std::size_t n = 0;
  for (const auto& candidate : candidates_) n += !candidate.inBook && chosen_.contains(candidate.id);
  return n;
}

void ImportHostsSheet::importChosen() {
  std::vector<hosts::SavedHost> picked;
  for (const auto& candidate : candidates_)
    if (!candidate.inBook && chosen_.contains(candidate.id)) picked.push_back(candidate.host);
  // The model asks the book again for each: of two entries naming one
  // address, user and port only the first is added.
  model_.importHosts(picked, group_);
  // Kept last, since the callback may dispose of the sheet and no member is used after it.
  if (done_) done_();
}

// Call this after any change to candidates_ or chosen_; refresh alone leaves the rows as they
// were.
void ImportHostsSheet::rebuildList() {
  // The old rows stay children until deleted: a row taken out of its
  // window would stand as a window of its own meanwhile. One of them may
  // be the sender of the click that rebuilds.
  for (QPushButton* row : rows_) {
    rowsColumn_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  for (const auto& candidate : candidates_) {
    QPushButton* row = candidateRow(candidate, chosen_.contains(candidate.id), rowsBox_);
    // The id is captured by value because fill empties candidates_ while old rows may still be
    // waiting for deletion.
    connect(row, &QPushButton::clicked, this, [this, id = candidate.id] { toggle(id); });
    rowsColumn_->addWidget(row);
    rows_.push_back(row);
  }
  // The group list follows the book as it is when the entries change.
  groupPicker_->clear();
  groupPicker_->addItem(QStringLiteral("None"), QString());
  for (const auto& group : model_.book().groups)
    groupPicker_->addItem(importText(group.name), importText(group.id.text()));
  // The choice is found again by id, as positions shift with the book. If that group has gone,
  // findData gives -1: group_ is dropped and the picker falls back to index 0, "None".
  const int at = group_ ? groupPicker_->findData(importText(group_->text())) : 0;
  if (at < 0) group_.reset();
  groupPicker_->setCurrentIndex(std::max(at, 0));
}

// Brings every widget but the rows and the group list in line with the current state, so it can be
// called at any time.
void ImportHostsSheet::refresh() {
  const kit::Palette& colours = kit::palette();
  sourceLabel_->setText(source_.empty() ? QStringLiteral("No file chosen") : importText(source_));
  sourceLabel_->setToolTip(importText(source_));
  app_kit::tint(sourceLabel_, QPalette::WindowText, source_.empty() ? colours.tertiaryText : colours.primaryText);
  // Long names are shortened in the middle, where a file name differs least.
  const int room = std::max(sourceLabel_->width(), 200);
  // Shortening starts from the full name set above, so repeated calls don't shorten a shortened
  // text, and the tooltip keeps the whole name. Before layout the label may be very narrow, hence
  // the floor: a width of 40 counts as 200, one of 320 stays 320.
  sourceLabel_->setText(sourceLabel_->fontMetrics().elidedText(sourceLabel_->text(), Qt::ElideMiddle, room));

  progress_->setVisible(reading());
  QString status;
  const kit::AdaptiveColour* statusColour = &colours.secondaryText;
  // Nothing is said while a read is out. After it an error outranks the note about an empty list,
  // and hosts that came along with an error are still listed below it.
  if (!reading() && !error_.empty()) {
    status = importText(error_);
    statusColour = &colours.danger;
  } else if (!reading() && !source_.empty() && candidates_.empty()) {
    status = QStringLiteral("No hosts in this file: a Host line with a name, not a pattern, names one.");
  }
  status_->setText(status);
  status_->setVisible(!status.isEmpty());
  app_kit::tint(status_, QPalette::WindowText, *statusColour);

  hostsSection_->setVisible(!candidates_.empty());
  groupSection_->setVisible(!candidates_.empty() && !model_.book().groups.empty());
  const std::size_t n = newChosen();
  // With three new hosts ticked the button reads "Import 3"; with none it reads "Import" and is
  // disabled.
  confirmButton()->setText(n > 0 ? QStringLiteral("Import %1").arg(n) : QStringLiteral("Import"));
  setConfirmEnabled(n > 0);
}

}  // namespace norvo::app_hosts

#include "moc_import_hosts_sheet.cpp"
