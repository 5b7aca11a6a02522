/*
 * Draws the page that shows this device's key, its earlier keys, the user's other devices and the
 * keys of the folder and the agent. The state lives in a shared KeysPage; the widget keeps little
 * of its own and makes its sections anew from that page on each change it subscribes to. The frame
 * and title are built once, and render() then empties and refills the one layout below them.
 * Buttons hold the page weakly and only call into it; what changes comes back through the
 * subscriptions. The sheet for a device removal stays outside the redrawn part, so a redraw does
 * not close it.
 */
#include "app/keys/keys_view.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QProgressBar>
#include <QSaveFile>
#include <QVBoxLayout>
#include <cmath>

#include "app/keys/device_removal_sheet.h"
#include "app/keys/device_views.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/elided_label.h"
#include "app/kit/plain_label.h"
#include "hosts/key_names.h"
#include "kit/palette.h"
#include "session/terminal_session.h"

namespace norvo::app_keys {

namespace {

constexpr int kKeysColumnLimit = 820;
constexpr int kKeysSpacing = 22;

// fromStdString reads the bytes as UTF-8, so the texts handed in must be UTF-8 too.
QString keysQ(const std::string& text) { return QString::fromStdString(text); }

// Labels made here wrap, so their height depends on the width they get. Texts that must stay on
// one line use plainLabel or keysFingerprint instead.
QLabel* keysLabel(const std::string& text, double size, const kit::AdaptiveColour& colour, QWidget* parent,
                  QFont::Weight weight = QFont::Normal, bool mono = false) {
  auto* label = app_kit::plainLabel(keysQ(text), size, colour, parent, weight, mono);
  label->setWordWrap(true);
  return label;
}

// The fingerprint of a row: one line, shortened in the middle.
QLabel* keysFingerprint(const std::string& text, QWidget* parent) {
  auto* label = new app_kit::ElidedLabel(Qt::ElideMiddle, keysQ(text), parent);
  label->setFont(app_kit::kitFont(11.5, QFont::Normal, true));
  app_kit::tint(label, QPalette::WindowText, kit::palette().secondaryText);
  // Expanding lets the fingerprint take the width its row has left, and the elision then follows
  // that width; Fixed keeps the height at one line.
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return label;
}

// A rounded rectangle in a kit colour, painted in the appearance of the
// moment: the icons' tiles, the detail boxes and the hairlines.
class KeysFill : public QWidget {
 public:
  KeysFill(double radius, kit::AdaptiveColour fill, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A radius of 0 gives square corners, which is how keysHairline uses this class.
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, app_kit::resolved(fill_));
  }

 private:
  double radius_;
  kit::AdaptiveColour fill_;
};

// A square tile with a glyph or symbol centred in it.
KeysFill* keysIcon(double side, double radius, const kit::AdaptiveColour& fill, QWidget* parent) {
  auto* icon = new KeysFill(radius, fill, parent);
  icon->setFixedSize(static_cast<int>(side), static_cast<int>(side));
  // The tile comes back with an empty layout; the caller puts the glyph in through icon->layout(),
  // so the layout has to exist before the tile is handed out.
  auto* layout = new QVBoxLayout(icon);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignCenter);
  return icon;
}

// A label on a capsule of a kit colour.
class KeysBadge : public QLabel {
 public:
  KeysBadge(const QString& text, kit::AdaptiveColour fill, QWidget* parent)
      : QLabel(text, parent), fill_(std::move(fill)) {
    // The side margins keep the text clear of the round ends, and they count in the label's size
    // hint, so the capsule grows with its text.
    setContentsMargins(8, 3, 8, 3);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner block ends this painter before QLabel paints, because a widget can have only one
      // active painter at a time. The capsule goes first so that the text lies on top of it.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      // Half the height makes the ends semicircles at whatever font the caller sets: a badge 22
      // pixels high gets a radius of 11.
      const double radius = height() / 2.0;
      path.addRoundedRect(QRectF(rect()), radius, radius);
      painter.fillPath(path, app_kit::resolved(fill_));
    }
    QLabel::paintEvent(event);
  }

 private:
  kit::AdaptiveColour fill_;
};

// A box of labelled rows on the inset fill.
QWidget* keysDetailBox(const std::vector<std::tuple<std::string, std::string, bool>>& rows, QWidget* parent) {
  // Each tuple is the label, the value and whether the value is set in the monospaced font. Rows
  // appear in the order given.
  const auto& p = kit::palette();
  auto* box = new KeysFill(10, p.well, parent);
  box->setObjectName("keys.details");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  for (const auto& [label, value, mono] : rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* name = keysLabel(label, 12.5, p.secondaryText, box);
    // Every row is a layout of its own, so only this fixed width lines the values up under each
    // other.
    name->setFixedWidth(88);
    auto* text = keysLabel(value, mono ? 12 : 12.5, p.primaryText, box, QFont::Normal, mono);
    // The name is built from the label as it is written, so "Fingerprint" becomes
    // "keys.detail.Fingerprint". Rewording a label therefore also changes the name under which
    // parts() finds its value.
    text->setObjectName(keysQ("keys.detail." + label));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(name, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    column->addLayout(row);
  }
  return box;
}

// Installs the column as the card's own layout, so call it once per card. Cards that hold a list
// pass zeros: their hairlines then run from edge to edge and each row brings its own margins.
QVBoxLayout* keysCardColumn(app_kit::NVCard* card, int horizontal, int vertical, int spacing) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(horizontal, vertical, horizontal, vertical);
  column->setSpacing(spacing);
  return column;
}

QWidget* keysHairline(QWidget* parent) {
  auto* line = new KeysFill(0, kit::palette().separator, parent);
  line->setFixedHeight(1);
  return line;
}

}  // namespace

// Keeps only the day, in the short format of the default locale. It is handed as a function to
// madeText and earlierKeyTexts, which get the wording of a day from it.
std::string localDayText(hosts::Date date) {
  return QLocale().toString(localDateTime(date).date(), QLocale::ShortFormat).toStdString();
}

KeysView::KeysView(Sources sources, QWidget* parent)
    : KeysView(
          [&] {
            // Only identity and push are moved out of sources. The lambda and the appName argument
            // below are evaluated in no fixed order, so moving appName or the whole struct here
            // could leave the page with an empty name.
            connect::KeysPage::Sources page;
            page.identity = std::move(sources.identity);
            page.links = connect::keysPageLinks(sources.session);
            page.records = sources.records;
            page.connect = sources.connect;
            page.push = std::move(sources.push);
            return connect::KeysPage::make(std::move(page));
          }(),
          sources.appName, parent) {}

KeysView::KeysView(std::shared_ptr<connect::KeysPage> page, std::string appName, QWidget* parent)
    : QWidget(parent), page_(std::move(page)), appName_(std::move(appName)) {
  setObjectName("keys.page");
  // Creates column_ and parts_, which render() fills, so it has to run before anything that can
  // lead to a redraw.
  build();
  auto again = [this] { render(); };
  // A change of the page can also start or end a removal, so it redraws and then looks at the
  // sheet; changes of the book and the records only redraw. The callbacks hold a bare this, so the
  // subscriptions kept in watches_ must not outlive the view.
  watches_.push_back(page_->subscribe([this] {
    render();
    followRemoval();
  }));
  watches_.push_back(page_->connect().observe(connect::ConnectField::kBook).subscribe(again));
  watches_.push_back(page_->records().subscribe(again));
  sheet_ = new app_kit::DialogSheet(this, page_->asking());
  render();
}

KeysView::~KeysView() = default;

void KeysView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on each show event, so coming back to the page asks for the folder again. As long as
  // folder() has no value, folderSection() draws a progress bar.
  page_->readFolder();
}

std::vector<QWidget*> KeysView::parts(const QString& identifier) const {
  std::vector<QWidget*> found;
  // Parts of an earlier drawing wait hidden for their deletion.
  for (QWidget* w : column_->findChildren<QWidget*>(identifier))
    if (w->isVisibleTo(column_)) found.push_back(w);
  return found;
}

void KeysView::build() {
  column_ = app_kit::pageFrame(this, kKeysColumnLimit, true).column;
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kKeysSpacing);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(app_kit::plainLabel(QStringLiteral("Keys"), 22, kit::palette().primaryText, column_, QFont::Bold));
  titles->addWidget(new app_kit::PageHeading(QStringLiteral("This device's key is made here and never leaves it."),
                                             column_));
  column->addLayout(titles);
  // The redrawn sections get a layout of their own inside the column, so that emptying it leaves
  // the titles above and the stretch below in place. The stretch holds a short page at the top.
  parts_ = new QVBoxLayout;
  parts_->setContentsMargins(0, 0, 0, 0);
  parts_->setSpacing(kKeysSpacing);
  column->addLayout(parts_);
  column->addStretch(1);
}

// Replaces every section instead of updating it, so no pointer to a widget inside parts_ may be
// kept from one call to the next. Whatever has to survive a redraw belongs to the view or to the
// window.
void KeysView::render() {
  app_kit::discardRows(parts_);
  const auto& p = kit::palette();
  connect::KeysPage& page = *page_;
  if (auto standing = page.standingToShow()) {
    // Handlers hold the page weakly, here and in the other sections: a button does not keep the
    // page alive, and a click after the page has gone does nothing.
    std::weak_ptr<connect::KeysPage> weak = page_;
    parts_->addWidget(new ThisDeviceStandingCard(
        *standing,
        [weak] {
          if (auto held = weak.lock()) held->askToStartOver();
        },
        [weak] {
          if (auto held = weak.lock()) held->askToMakeNewKeys();
        },
        page.connect().deviceName(), localDateText, column_));
  }
  if (page.failure()) {
    auto* failure = keysLabel(*page.failure(), 12.5, p.danger, column_);
    failure->setObjectName("keys.failure");
    parts_->addWidget(failure);
  }
  const auto& shown = page.shownIdentity();
  // Without a key to show, the notice takes the place of the device card, the listing card, the
  // earlier keys and the other devices. The folder section does not depend on that key and is
  // drawn either way.
  if (!shown) {
    parts_->addWidget(missingKey());
  } else {
    parts_->addWidget(deviceCard(*shown));
    if (auto listing = page.listingIdentity()) parts_->addWidget(listingCard(*listing));
    if (!shown->retired().empty()) parts_->addWidget(earlierKeys(*shown));
    if (!page.connect().otherDevices().empty()) parts_->addWidget(otherDevices());
  }
  parts_->addWidget(folderSection());
}

// No key to show: why, in the user's words, and "Try Again", which asks the
// keyring again (one that did not answer, or refused, may do better now).
QWidget* KeysView::missingKey() {
  const auto& p = kit::palette();
  auto* box = new QWidget(column_);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* missing = keysLabel("This device's key could not be loaded.", 13.5, p.danger, box);
  missing->setObjectName("keys.noIdentity");
  column->addWidget(missing);
  if (auto why = page_->keysProblem()) {
    // The reason is followed directly by a new sentence, so keysProblem() has to give a complete
    // one with its full stop.
    auto* reason = keysLabel(*why + " Without it, " + appName_ + " cannot sign logins to hosts or list their kept shells.",
                             12.5, p.secondaryText, box);
    reason->setObjectName("keys.noIdentity.reason");
    column->addWidget(reason);
  }
  std::weak_ptr<connect::KeysPage> weak = page_;
  auto* again = deviceButton(page_->readingKeys() ? "Asking the keyring\u2026" : "Try Again",
                             app_kit::NVButtonStyle::Kind::kSecondary, "keys.readAgain", [weak] {
                               if (auto page = weak.lock()) page->readKeysAgain();
                             },
                             box);
  // The button is disabled while a reading is under way, so a second click cannot ask again. Its
  // wording follows the same flag, and both are set anew with each redraw.
  again->setEnabled(!page_->readingKeys());
  auto* row = new QHBoxLayout;
  row->addWidget(again);
  row->addStretch(1);
  column->addLayout(row);
  return box;
}

QWidget* KeysView::deviceCard(const identity::DeviceIdentity& shown) {
  const auto& p = kit::palette();
  auto* card = new app_kit::NVCard(14, column_);
  card->setObjectName("keys.deviceCard");
  auto* column = keysCardColumn(card, 18, 16, 14);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* icon = keysIcon(44, 12, p.accentTint, card);
  auto* glyph = app_kit::plainLabel(QStringLiteral("\u26B7"), 20, p.accent, icon, QFont::Bold);
  glyph->setAlignment(Qt::AlignCenter);
  icon->layout()->addWidget(glyph);
  header->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = keysLabel(connect::identityTitle(shown, page_->connect().deviceName()), 16, p.primaryText, card,
                          QFont::DemiBold);
  title->setObjectName("keys.device.title");
  titles->addWidget(title);
  auto* kind = keysLabel(connect::identityKindText(shown, page_->keptInFiles()), 12.5, p.secondaryText, card);
  kind->setObjectName("keys.device.kind");
  titles->addWidget(kind);
  header->addLayout(titles, 1);
  header->addSpacing(8);
  auto* badge = new KeysBadge(QStringLiteral("This device"), p.accentTint, card);
  badge->setObjectName("keys.device.badge");
  badge->setFont(app_kit::kitFont(11.5, QFont::DemiBold));
  app_kit::tint(badge, QPalette::WindowText, p.accent);
  header->addWidget(badge, 0, Qt::AlignTop);
  column->addLayout(header);

  // The hosts row is worked out from the records and the host book, which is why the constructor
  // redraws on changes of either.
  column->addWidget(keysDetailBox(
      {{"Fingerprint", shown.fingerprint(), true},
       {"Made", connect::madeText(shown.made(), localDayText), false},
       {"On hosts", connect::hostListText(shown, page_->records(), page_->connect().book()), false}},
      card));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* copy = deviceButton(page_->copied() ? "Copied" : "Copy Public Key", app_kit::NVButtonStyle::Kind::kPrimary,
                            "keys.copy", {}, card);
  std::weak_ptr<connect::KeysPage> weak = page_;
  // The card is the context object, so the connection ends with it when a redraw discards it.
  QObject::connect(copy, &QPushButton::clicked, card, [weak] {
    auto page = weak.lock();
    if (!page) return;
    // The line is taken into a local, and nothing of the card is used after this call, because a
    // change of the page may redraw and discard the card.
    const std::string line = page->copyPublicKey();
    // With no line to copy, the clipboard keeps what the user had in it.
    if (line.empty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(keysQ(line));
  });
  buttons->addWidget(copy);
  buttons->addWidget(shareButton(card));
  buttons->addStretch(1);
  column->addLayout(buttons);
  auto* note = keysLabel(connect::copyKeyNote(appName_), 12, p.tertiaryText, card);
  note->setObjectName("keys.device.note");
  column->addWidget(note);
  if (auto said = connect::ownerCheckNote(shown, page_->canAskOwner())) {
    auto* check = keysLabel(*said, 12, p.warning, card);
    check->setObjectName("keys.device.ownerCheck");
    column->addWidget(check);
  }
  return card;
}

QPushButton* KeysView::shareButton(QWidget* parent) {
  // This desktop has no share sheet: the key line is offered as a copy, a
  // file or the body of a new e-mail.
  auto* share = deviceButton("Share Public Key", app_kit::NVButtonStyle::Kind::kSecondary, "keys.share", {}, parent);
  // The menu belongs to the button and goes with it at the next redraw.
  auto* menu = new QMenu(share);
  menu->setObjectName("keys.share.menu");
  std::weak_ptr<connect::KeysPage> weak = page_;
  // The key is read when an entry is chosen, not when the menu is built. The result is empty if
  // the page has gone or has no key to show.
  auto line = [weak]() -> std::string {
    auto page = weak.lock();
    return page && page->shownIdentity() ? page->shownIdentity()->authorizedKey() : std::string();
  };
  // This entry writes the clipboard itself and does not call copyPublicKey(), so the page is not
  // told of the copy.
  menu->addAction(QStringLiteral("Copy"), share, [line] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(keysQ(line()));
  });
  menu->addAction(QStringLiteral("Save to File…"), share, [line, share] {
    const QString path = QFileDialog::getSaveFileName(share->window(), QStringLiteral("Save Public Key"),
                                                      QStringLiteral("norvo-device.pub"),
                                                      QStringLiteral("Public keys (*.pub)"));
    // An empty path means that the user cancelled the dialog.
    if (path.isEmpty()) return;
    // Written whole or not at all, and a file that could not be written says
    // so: the user would otherwise hand on a key file that is not there.
    QSaveFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(line() + "\n");
    // The chain stops at the first step that fails. QSaveFile writes to a temporary file and puts
    // it in place only in commit(), so after a failed open or write an existing file at this path
    // is left as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
      // Gives mode 644: the owner can read and write, the others can read, as is usual for a
      // public key. It is set after commit(), when the file stands at its final path.
      QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadOther);
      return;
    }
    // open() returns at once, so the box lives on the heap and deletes itself when closed. Its
    // parent is the window, not the button, so that a redraw does not take it away.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("The public key was not saved"),
                                QStringLiteral("“%1” could not be written: %2.").arg(path, file.errorString()),
                                QMessageBox::Ok, share->window());
    box->setObjectName(QStringLiteral("keys.saveFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  menu->addAction(QStringLiteral("Send by E-mail…"), share, [line] {
    // The key line goes as one argument: no shell reads it.
    QProcess::startDetached(QStringLiteral("xdg-email"), {QStringLiteral("--body"), keysQ(line())});
  });
  share->setMenu(menu);
  return share;
}

QWidget* KeysView::listingCard(const identity::DeviceIdentity& listing) {
  const auto& p = kit::palette();
  auto* card = new app_kit::NVCard(14, column_);
  card->setObjectName("keys.listingCard");
  auto* column = keysCardColumn(card, 18, 16, 12);
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* icon = keysIcon(40, 10, p.well, card);
  icon->layout()->addWidget(new SymbolView("list.bullet", p.secondaryText, 16, icon));
  header->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(keysLabel("Listing key", 15, p.primaryText, card, QFont::DemiBold));
  titles->addWidget(keysLabel(connect::identityKindText(listing, page_->keptInFiles()), 12, p.secondaryText, card));
  header->addLayout(titles, 1);
  column->addLayout(header);
  // This makes a second label named "keys.detail.Fingerprint" beside the one in the device card,
  // so parts() returns both while this card is shown.
  column->addWidget(keysDetailBox({{"Fingerprint", listing.fingerprint(), true}}, card));
  column->addWidget(keysLabel(connect::listingKeyNote(appName_), 12, p.tertiaryText, card));
  return card;
}

QWidget* KeysView::earlierKeys(const identity::DeviceIdentity& shown) {
  const auto& p = kit::palette();
  auto* section = new QWidget(column_);
  section->setObjectName("keys.earlier");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new app_kit::SectionHeading(QStringLiteral("Earlier keys of this device"),
                                                QStringLiteral("kept for reference"), nullptr, section));
  auto* card = new app_kit::NVCard(12, section);
  auto* rows = keysCardColumn(card, 0, 0, 0);
  bool first = true;
  for (const std::string& blob : shown.retired()) {
    // The line goes before each row but the first, so three keys get two lines and none hangs at
    // an edge of the card.
    if (!first) rows->addWidget(keysHairline(card));
    first = false;
    const auto texts = connect::earlierKeyTexts(blob, shown, page_->records(), localDayText);
    auto* row = new QWidget(card);
    row->setObjectName("keys.earlier.row");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(keysLabel(texts.algorithm, 13, p.primaryText, row, QFont::Medium));
    left->addWidget(keysFingerprint(texts.fingerprint, row));
    // The left side takes all the spare width, so the right column keeps the size of its texts and
    // a long fingerprint is what gets shortened.
    line->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    auto* replacement = app_kit::plainLabel(keysQ(texts.replacement), 12, p.secondaryText, row);
    replacement->setObjectName("keys.earlier.replaced");
    replacement->setAlignment(Qt::AlignRight);
    right->addWidget(replacement);
    if (texts.removal) {
      auto* removal = app_kit::plainLabel(keysQ(*texts.removal), 12, p.tertiaryText, row);
      removal->setObjectName("keys.earlier.removal");
      removal->setAlignment(Qt::AlignRight);
      right->addWidget(removal);
    }
    line->addLayout(right);
    rows->addWidget(row);
  }
  column->addWidget(card);
  return section;
}

QWidget* KeysView::otherDevices() {
  const auto& p = kit::palette();
  auto* section = new QWidget(column_);
  section->setObjectName("keys.otherDevices");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new app_kit::SectionHeading(QStringLiteral("Your Other Devices"), {}, nullptr, section));
  column->addWidget(keysLabel(
      "Each of your devices logs in with its own key. A new one waits until one of yours approves it; then the "
      "others put its listing key on your hosts. One that is lost or sold is taken off your hosts here.",
      12, p.tertiaryText, section));
  auto* card = new app_kit::NVCard(14, section);
  auto* rows = keysCardColumn(card, 18, 16, 14);
  // Asked once for the whole list, so all rows of one drawing agree on whether approving is
  // offered.
  const bool mayApprove = page_->mayApprove();
  const hosts::HostBook& book = page_->connect().book();
  std::weak_ptr<connect::KeysPage> weak = page_;
  for (const hosts::UserDevice& device : page_->connect().otherDevices()) {
    rows->addWidget(new OtherDeviceRow(
        device, book.standing(device), mayApprove,
        [weak, device] {
          if (auto held = weak.lock()) held->askToApprove(device);
        },
        [weak, device] {
          if (auto held = weak.lock()) held->askToRemove(device);
        },
        localDateText, card));
  }
  column->addWidget(card);
  return section;
}

QWidget* KeysView::folderSection() {
  const auto& p = kit::palette();
  auto* section = new QWidget(column_);
  section->setObjectName("keys.folder");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new app_kit::SectionHeading(QStringLiteral("In ~/.ssh and the SSH agent"),
                                                keysQ("used by " + appName_ + ", owned by you"), nullptr, section));
  const auto& folder = page_->folder();
  if (!folder) {
    auto* waiting = new QProgressBar(section);
    waiting->setObjectName("keys.folder.progress");
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage, since there is
    // no progress to measure here.
    waiting->setRange(0, 0);
    waiting->setTextVisible(false);
    waiting->setFixedSize(60, 6);
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(14, 14, 14, 14);
    holder->addWidget(waiting);
    holder->addStretch(1);
    column->addLayout(holder);
    return section;
  }
  // Keys from the folder and from the agent go into one list; folderSourcesText() then words the
  // sources of each entry.
  const auto rows = connect::folderRows(folder->keys(), folder->agent_keys());
  if (rows.empty()) {
    auto* empty = keysLabel(connect::kNoFolderKeys, 12.5, p.tertiaryText, section);
    empty->setObjectName("keys.folder.empty");
    empty->setContentsMargins(14, 14, 14, 14);
    column->addWidget(empty);
  } else {
    auto* card = new app_kit::NVCard(12, section);
    card->setDashed(true);
    auto* list = keysCardColumn(card, 0, 0, 0);
    bool first = true;
    for (const connect::FolderRow& entry : rows) {
      if (!first) list->addWidget(keysHairline(card));
      first = false;
      auto* row = new QWidget(card);
      row->setObjectName("keys.folder.row");
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(14, 9, 14, 9);
      line->setSpacing(12);
      auto* left = new QVBoxLayout;
      left->setSpacing(2);
      auto* title = app_kit::plainLabel(keysQ(connect::folderRowTitle(entry.key)), 12.5, p.primaryText, row,
                                        QFont::Normal, true);
      title->setObjectName("keys.folder.title");
      left->addWidget(title);
      auto* fingerprint = keysFingerprint(entry.key.fingerprint(), row);
      fingerprint->setObjectName("keys.folder.fingerprint");
      left->addWidget(fingerprint);
      line->addLayout(left, 1);
      line->addSpacing(10);
      const QString algorithm = keysQ(hosts::keyAlgorithmName(entry.key.algorithm()));
      line->addWidget(app_kit::plainLabel(algorithm, 12, p.secondaryText, row));
      auto* sources = app_kit::plainLabel(keysQ(connect::folderSourcesText(entry)), 12, p.tertiaryText, row);
      sources->setObjectName("keys.folder.sources");
      // As in the detail box, each row has its own layout, and the fixed width keeps this column
      // aligned from row to row.
      sources->setFixedWidth(100);
      line->addWidget(sources);
      line->addWidget(app_kit::plainLabel(QStringLiteral("read-only"), 11.5, p.tertiaryText, row));
      list->addWidget(row);
    }
    column->addWidget(card);
  }
  // Drawn in addition to the list or the empty text, not in their place, so keys that were read
  // stay visible next to the error.
  if (!folder->error().empty()) {
    auto* error = keysLabel(folder->error(), 12, p.warning, section);
    error->setObjectName("keys.folder.error");
    column->addWidget(error);
  }
  return section;
}

// Brings the sheet in line with the page: a removal without a sheet opens one, and a sheet without
// a removal is closed. In the other two cases nothing happens, so repeated notices during one
// removal do not open a second sheet.
void KeysView::followRemoval() {
  const auto& removal = page_->removal();
  if (removal && removalSheet_ == nullptr) {
    std::weak_ptr<connect::KeysPage> weak = page_;
    // The parent is the view, not column_, so the redraws during a removal leave the sheet open.
    removalSheet_ = new DeviceRemovalSheet(removal, [weak] {
      if (auto held = weak.lock()) held->endRemoval();
    }, this);
    removalSheet_->open();
  } else if (!removal && removalSheet_ != nullptr) {
    // The member is cleared before close(): should closing lead back here through endRemoval(),
    // the second call finds no sheet and does nothing.
    DeviceRemovalSheet* sheet = std::exchange(removalSheet_, nullptr);
    sheet->close();
    // This can run inside a call that the sheet itself made through its callback, so it is deleted
    // only once control is back in the event loop.
    sheet->deleteLater();
  }
}

}  // namespace norvo::app_keys

#include "moc_keys_view.cpp"
