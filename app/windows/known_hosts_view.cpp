/*
 * Shows the host keys in three stacked sections: refused keys, trusted keys and the user's own
 * known_hosts. The constructor builds the fixed frame once and subscribes to the models, and
 * render() then throws away and rebuilds the sections' contents on every change. The known_hosts
 * lines take another path: showing the page asks the session to read the SSH folder, and the
 * answer is kept in folder_ and redraws that section alone. Forgetting a key goes through dialog_
 * to the session and touches no row here; the row goes when the models report the change.
 */
#include "app/windows/known_hosts_view.h"

#include "app/kit/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>

#include "app/kit/plain_label.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/tiles.h"
#include "connect/trust_dialogs.h"
#include "hosts/key_names.h"
#include "kit/palette.h"

namespace norvo::app_windows {

namespace {

constexpr int kColumnLimit = 900;

QString q(const std::string& text) { return QString::fromStdString(text); }



// A one-line label that gives up its middle when space is short, so that a fingerprint keeps its
// "SHA256:" and its last characters, and a long host title both its ends. The expanding width lets
// it take what room the row has left.
app_kit::ElidedLabel* cutLabel(const QString& text, double size, const kit::AdaptiveColour& colour, QWidget* parent,
                    bool mono = true) {
  auto* l = new app_kit::ElidedLabel(Qt::ElideMiddle, text, parent);
  l->setFont(app_kit::kitFont(size, QFont::Normal, mono));
  app_kit::tint(l, QPalette::WindowText, colour);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return l;
}

// The time of day of a refusal, short ("14:05").
std::string shortTime(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // localtime_r fills the caller's own struct, where localtime would share a static one between
  // threads. The result is in the device's local time zone.
  localtime_r(&t, &local);
  // "14:05" and its terminator need six bytes, so eight are enough for this format.
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}


}  // namespace

// ---- Tile

KnownHostTile::KnownHostTile(bool changed, double size, double radius, double glyphSize, QWidget* parent)
    : QWidget(parent), changed_(changed), size_(size), radius_(radius), glyphSize_(glyphSize) {
  // The widget's side is cut to whole pixels while painting uses the full size_, so a fractional
  // size would be clipped at the edge.
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

// The colours are resolved at each paint and not stored, so a repaint picks up the current ones.
// The sign changes together with the colour, so the two states can be told apart without seeing
// colour.
void KnownHostTile::paintEvent(QPaintEvent*) {
  const auto& p = kit::palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size_, size_);
  painter.fillPath(app_kit::roundedSquare(box, radius_), app_kit::resolved(changed_ ? p.dangerTint : p.successTint));
  painter.setPen(app_kit::resolved(changed_ ? p.danger : p.success));
  painter.setFont(app_kit::kitFont(glyphSize_, QFont::Bold));
  painter.drawText(box, Qt::AlignCenter, changed_ ? QStringLiteral("!") : QStringLiteral("\u2713"));
}

// ---- Page

KnownHostsView::KnownHostsView(Sources sources, Search search, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), search_(std::move(search)) {
  setObjectName(QStringLiteral("knownHosts.page"));
  QWidget* columnWidget = app_kit::pageFrame(this, kColumnLimit).column;
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);

  // Heading.
  auto* heading = new QHBoxLayout;
  heading->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(app_kit::plainLabel(QStringLiteral("Known Hosts"), 22, kit::palette().primaryText, columnWidget, QFont::Bold));
  subtitle_ = new app_kit::PageHeading({}, columnWidget);
  titles->addWidget(subtitle_);
  heading->addLayout(titles);
  heading->addSpacing(12);
  heading->addStretch(1);
  searchField_ = new app_kit::NVSearchField(QStringLiteral("Search hosts"), 34, columnWidget);
  searchField_->setFixedWidth(240);
  // Set before textChanged is connected, so filling in the stored search does not write it back
  // through search_.set.
  searchField_->setText(q(search_.get ? search_.get() : std::string()));
  heading->addWidget(searchField_);
  column->addLayout(heading);
  // Typing only stores the text. The redraw comes from the search_.changed subscription further
  // down; where there is none, the new text takes effect at the next render().
  connect(searchField_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) {
    if (search_.set) search_.set(text.toStdString());
  });

  refusedBox_ = new QVBoxLayout;
  refusedBox_->setSpacing(18);
  column->addLayout(refusedBox_);

  auto* trusted = new QVBoxLayout;
  trusted->setSpacing(8);
  // The "0" holds until renderTrusted() writes the real count through trustedNote_, and it stays
  // if there is no connect model.
  auto* trustedHeading = new app_kit::SectionHeading(q("Trusted by " + sources_.names.appName), QStringLiteral("0"),
                                                     nullptr, columnWidget);
  trustedNote_ = trustedHeading->noteLabel();
  trusted->addWidget(trustedHeading);
  trustedBox_ = new QVBoxLayout;
  trustedBox_->setSpacing(0);
  trusted->addLayout(trustedBox_);
  column->addLayout(trusted);

  auto* file = new QVBoxLayout;
  file->setSpacing(8);
  file->addWidget(new app_kit::SectionHeading(QStringLiteral("~/.ssh/known_hosts"),
                                              QStringLiteral("your file · read, never written"), nullptr,
                                              columnWidget));
  fileBox_ = new QVBoxLayout;
  fileBox_->setSpacing(0);
  file->addLayout(fileBox_);
  column->addLayout(file);
  column->addStretch(1);

  sheet_ = new app_kit::DialogSheet(this, dialog_);

  // The callbacks hold a bare `this`, so the subscriptions in watches_ must not outlive the page.
  // The book and the config hosts are watched as well as the keys because the trusted rows are
  // made from the whole connect model, names included.
  auto again = [this] { render(); };
  if (sources_.connect != nullptr) {
    watches_.push_back(sources_.connect->observe(connect::ConnectField::kTrustedKeys).subscribe(again));
    watches_.push_back(sources_.connect->observe(connect::ConnectField::kBook).subscribe(again));
    watches_.push_back(sources_.connect->observe(connect::ConnectField::kConfigHosts).subscribe(again));
  }
  if (sources_.records != nullptr) watches_.push_back(sources_.records->subscribe(again));
  if (sources_.sync != nullptr) watches_.push_back(sources_.sync->subscribe(again));
  if (search_.changed != nullptr) {
    watches_.push_back(search_.changed->subscribe([this] {
      const QString text = q(search_.get());
      // When the change came from this field the texts are already equal, and setting the text
      // again would disturb the cursor. When it came from elsewhere, setText sends the text
      // through search_.set once more, and this comparison keeps that from going round. A Search
      // that has `changed` must have `get` too.
      if (searchField_->text() != text) searchField_->setText(text);
      render();
    }));
  }
  // No folder has been read yet, so this first pass leaves the progress bar in the file section.
  render();
}

KnownHostsView::~KnownHostsView() { *alive_ = false; }

// Without a sync source the page counts as not synced. The answer goes into the subtitle, the
// trusted rows and both forget dialogs, so they agree with each other.
bool KnownHostsView::synced() const {
  return sources_.sync != nullptr && sources_.sync->syncing();
}

// Reads the folder again at each show, so an edit made to known_hosts while the page was hidden
// turns up when it returns. Until the answer comes, the page keeps the previous content.
void KnownHostsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!sources_.session) return;
  // The answer may arrive after the page is gone. The callback holds only a weak pointer, which
  // expires with the page's alive_, and checks it before touching any member.
  std::weak_ptr<bool> alive = alive_;
  sources_.session->readSSHFolder([this, alive](const cv1::SSHFolder& folder) {
    if (alive.expired()) return;
    folder_ = folder;
    renderFile();
  });
}

// Rebuilds everything from what the models and folder_ hold now, without a new read of the SSH
// folder. Row widgets taken from the page before this call are no longer its rows afterwards.
void KnownHostsView::render() {
  subtitle_->setText(q(connect::knownHostsSubtitle(sources_.names.appName, synced())));
  renderRefused();
  renderTrusted();
  renderFile();
}

// The old cards are cleared before the null check, and with no refusals the box stays empty, as
// this section has neither a heading nor a text for that case.
void KnownHostsView::renderRefused() {
  app_kit::discardRows(refusedBox_);
  refusedCards_.clear();
  if (sources_.records == nullptr) return;
  for (const auto& r : sources_.records->refused()) {
    QWidget* card = refusedCard(r);
    refusedBox_->addWidget(card);
    refusedCards_.push_back(card);
  }
}

QWidget* KnownHostsView::refusedCard(const connect::RefusedKey& refused) {
  const auto& p = kit::palette();
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("knownHosts.refused"));
  // The object name contains a dot, which a style sheet would read as the start of a class
  // selector, so it is escaped. Selecting by name keeps the card's border and background off the
  // labels inside it.
  app_kit::followingStyle(card, [&p] {
    return QStringLiteral("#knownHosts\\.refused { background: %1; border: 1px solid %2; border-radius: 12px; }")
        .arg(app_kit::resolved(p.dangerTint).name(QColor::HexArgb), app_kit::resolved(p.dangerBorder).name(QColor::HexArgb));
  });
  // Has the plain QWidget paint the background and border given by its style sheet.
  card->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 11, 14, 11);
  row->setSpacing(12);
  auto* mark = app_kit::plainLabel(QStringLiteral("!"), 13, p.danger, card, QFont::Bold);
  mark->setAlignment(Qt::AlignCenter);
  // A 26 pixel square with the 13 pixel corner radius set below comes out as a circle.
  mark->setFixedSize(26, 26);
  mark->setStyleSheet(QStringLiteral("background: %1; border-radius: 13px; border: none;")
                          .arg(app_kit::resolved(p.dangerTint).name(QColor::HexArgb)));
  row->addWidget(mark);
  auto* text = app_kit::plainLabel(q(refused.host + " presented a different key at " + shortTime(refused.at) + " " +
                       "and was refused."), 13, p.primaryText, card);
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  row->addWidget(text, 1);
  auto* button = new QPushButton(QStringLiteral("Review…"), card);
  app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  // Captures a copy of the refusal, since the records' list can change while the card is still on
  // screen.
  connect(button, &QPushButton::clicked, this, [this, refused] { review(refused); });
  row->addWidget(button);
  return card;
}

// Turns the recorded refusal back into a HostKeyChanged message, so that the ordinary changed-key
// dialog can show it. Nothing is sent to the core until the second dialog, the one that asks about
// forgetting, is confirmed.
void KnownHostsView::review(const connect::RefusedKey& refused) {
  cv1::HostKeyChanged changed;
  changed.set_terminal_id(0);
  changed.set_host(refused.host);
  changed.set_algorithm(refused.algorithm);
  changed.set_fingerprint(refused.presented);
  changed.set_trusted_fingerprint(refused.trusted);
  std::weak_ptr<bool> alive = alive_;
  const std::string host = refused.host;
  // The changed-key dialog calls this while it still occupies dialog_. The zero timer lets that
  // call return to the event loop first; a question set at once could be cleared together with the
  // dialog that is closing.
  auto forgetOld = [this, alive, host] {
    // Asked only once the changed-key dialog has gone.
    QTimer::singleShot(0, this, [this, alive, host] {
      if (alive.expired()) return;
      // The confirming action gets its own copies of the session and the host, so it does not need
      // the page any more.
      auto session = sources_.session;
      dialog_.set(connect::forgetKeyDialog(host, [session, host] {
        if (session) session->forgetHostKey(host, "", 0);
      }, synced()));
    });
  };
  dialog_.set(connect::hostKeyChangedDialog(changed, forgetOld, sources_.names));
}

// Only puts up the question. On confirmation the session is told both the host and the exact key,
// so the request is for this one entry; the row stays until the trusted keys change and render()
// runs.
void KnownHostsView::askToForget(const connect::TrustedKey& key) {
  auto session = sources_.session;
  dialog_.set(connect::forgetTrustedKeyDialog(key.host, key.key, synced(), [session, key] {
    if (session) session->forgetHostKey(key.host, key.key, 0);
  }));
}

void KnownHostsView::renderTrusted() {
  app_kit::discardRows(trustedBox_);
  rowViews_.clear();
  trustedEmpty_ = nullptr;
  if (sources_.connect == nullptr) return;
  const std::string search = search_.get ? search_.get() : std::string();
  rows_ = connect::trustedKeyRows(*sources_.connect,
                                  connect::TrustedKeySources{sources_.records, sources_.sync, synced()}, search);
  // Counts all trusted keys and not the rows: with five keys and a search that leaves two, it
  // still says 5.
  trustedNote_->setText(QString::number(sources_.connect->trustedKeys().size()));
  auto* card = new app_kit::NVCard(12);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The search is passed along so that the text can tell an empty list from a search without
  // matches. The card is drawn in either case.
  if (rows_.empty()) {
    trustedEmpty_ = app_kit::plainLabel(q(connect::trustedKeysEmptyText(sources_.names.appName, search)), 12.5, kit::palette().tertiaryText, card);
    trustedEmpty_->setContentsMargins(14, 14, 14, 14);
    trustedEmpty_->setWordWrap(true);
    column->addWidget(trustedEmpty_);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) column->addWidget(app_kit::insetHairline(54, card));
    QWidget* row = trustedRow(rows_[i]);
    row->setParent(card);
    column->addWidget(row);
    // Keeps rowViews_[i] the widget of rows_[i]; hairlines are not counted.
    rowViews_.push_back(row);
  }
  trustedBox_->addWidget(card);
}

QWidget* KnownHostsView::trustedRow(const connect::TrustedKeyRow& entry) {
  const auto& p = kit::palette();
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("knownHosts.trusted"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 9, 14, 9);
  line->setSpacing(12);
  // The same `changed` flag picks the tile's sign here and the colour of the note further down.
  line->addWidget(new KnownHostTile(entry.changed, 30, 8, 13, row));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // If the host has names they lead and the address follows in a quieter colour. Otherwise the
  // address takes the lead itself, so the top line is never blank for want of a name.
  if (!entry.names.empty()) {
    top->addWidget(app_kit::plainLabel(q(entry.names), 13.5, p.primaryText, row, QFont::DemiBold));
    top->addWidget(app_kit::plainLabel(q(entry.key.host), 12, p.secondaryText, row, QFont::Normal, true));
  } else {
    top->addWidget(app_kit::plainLabel(q(entry.key.host), 13, p.primaryText, row, QFont::Medium, true));
  }
  top->addStretch(1);
  texts->addLayout(top);
  auto* fingerprint = cutLabel(q(entry.fingerprint), 11.5, p.secondaryText, row);
  fingerprint->setObjectName(QStringLiteral("fingerprint"));
  // Lets the user select the fingerprint with the mouse to copy or compare it. This adds to the
  // label's display only and does not make it editable.
  fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(fingerprint);
  line->addLayout(texts, 1);
  auto* algorithm = app_kit::plainLabel(q(entry.algorithm), 12, p.secondaryText, row);
  // Each row has a layout of its own, so fixed widths here and on the note are what line the
  // columns up from row to row.
  algorithm->setFixedWidth(90);
  line->addWidget(algorithm);
  auto* note = app_kit::plainLabel(q(entry.note), 12, entry.changed ? p.danger : p.tertiaryText, row);
  note->setObjectName(QStringLiteral("note"));
  note->setFixedWidth(170);
  line->addWidget(note);
  auto* forget = new QPushButton(QStringLiteral("Forget Key"), row);
  forget->setFlat(true);
  forget->setFont(app_kit::kitFont(12.5, QFont::Medium));
  forget->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }")
                            .arg(app_kit::resolved(p.danger).name(QColor::HexArgb)));
  forget->setCursor(Qt::ArrowCursor);
  // `entry` refers into rows_, which the next renderTrusted() replaces, so the click handler needs
  // its own copy of the key.
  const connect::TrustedKey key = entry.key;
  connect(forget, &QPushButton::clicked, this, [this, key] { askToForget(key); });
  line->addWidget(forget);
  return row;
}

// Ends in one of three states: a progress bar before the first read, a text when the file has no
// keys, or a card of groups. The members for all three are reset first, so at most one is set
// afterwards, and the tests wait for progress_ to become null.
void KnownHostsView::renderFile() {
  app_kit::discardRows(fileBox_);
  groupViews_.clear();
  groups_.clear();
  progress_ = nullptr;
  fileEmpty_ = nullptr;
  if (!folder_) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(14, 14, 14, 14);
    auto* bar = new QProgressBar(holder);
    // A range from 0 to 0 makes Qt show a busy bar with no percentage, as there is no measure of
    // how far the read has come.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 6);
    row->addWidget(bar);
    row->addStretch(1);
    progress_ = holder;
    fileBox_->addWidget(holder);
    return;
  }
  std::vector<cv1::KnownHostEntry> entries(folder_->known_hosts().begin(), folder_->known_hosts().end());
  if (entries.empty()) {
    fileEmpty_ = app_kit::plainLabel(QStringLiteral("Your known_hosts has no keys."), 12.5, kit::palette().tertiaryText, nullptr);
    fileEmpty_->setContentsMargins(14, 14, 14, 14);
    fileBox_->addWidget(fileEmpty_);
    return;
  }
  // The entries go in unfiltered: the search applies to the trusted keys and not to this section.
  groups_ = connect::knownHostGroups(entries);
  auto* card = new app_kit::NVCard(12);
  card->setDashed(true);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    if (i > 0) column->addWidget(app_kit::insetHairline(0, card));
    QWidget* row = groupRow(groups_[i]);
    row->setParent(card);
    column->addWidget(row);
    // Keeps groupViews_[i] the widget of groups_[i], in the order knownHostGroups returned them.
    groupViews_.push_back(row);
  }
  fileBox_->addWidget(card);
}

// One title with a line for each key under it, so a host listed with ed25519, rsa and ecdsa keys
// gives one row with three fingerprints.
QWidget* KnownHostsView::groupRow(const connect::KnownHostGroup& group) {
  const auto& p = kit::palette();
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("knownHosts.group"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 9, 14, 9);
  line->setSpacing(12);
  line->setAlignment(Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* title = cutLabel(q(connect::knownHostGroupTitle(group)), 12.5, p.primaryText, row);
  title->setObjectName(QStringLiteral("title"));
  texts->addWidget(title);
  for (const auto& entry : group.lines) {
    auto* keyLine = new QHBoxLayout;
    keyLine->setSpacing(8);
    auto* algorithm = app_kit::plainLabel(q(hosts::keyAlgorithmName(entry.algorithm())), 11.5, p.secondaryText, row);
    // A minimum and not a fixed width, so a longer algorithm name widens its column and is not
    // cut.
    algorithm->setMinimumWidth(90);
    keyLine->addWidget(algorithm);
    // The fingerprint comes ready-made in the entry; the page computes none itself.
    auto* fingerprint = cutLabel(q(entry.fingerprint()), 11.5, p.secondaryText, row);
    fingerprint->setObjectName(QStringLiteral("fingerprint"));
    keyLine->addWidget(fingerprint, 1);
    texts->addLayout(keyLine);
  }
  line->addLayout(texts, 1);
  // Aligned to the top so that it stays level with the title when a group has many keys. These
  // rows have no button, since the page never changes the user's file.
  line->addWidget(app_kit::plainLabel(QStringLiteral("read-only"), 11.5, p.tertiaryText, row), 0, Qt::AlignTop);
  return row;
}

}  // namespace norvo::app_windows

#include "moc_known_hosts_view.cpp"
