/*
 * Builds one page of the kit's tiles, buttons, cards, search fields and a filled dialog, and saves
 * a picture of it in the light and in the dark appearance. Small builders return widgets parented
 * to the page, and gallery() stacks them under headings. The test sets the shared appearance,
 * builds a new page, waits until it is exposed, checks its background and saves it. The pictures
 * are not compared with anything: what can fail is the exposure, the background colour or the
 * saving.
 */
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/copy_button.h"
#include "app/kit/dialog_view.h"
#include "app/kit/tiles.h"
#include "app/testing/screenshot.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

using hosts::HostKind;
using hosts::TileColour;
using Kind = kit::DialogContent::Action::Kind;

// Face and colour both come from the kind, so a tile made here cannot mix two kinds.
kit::TileLook look(HostKind kind, std::optional<std::string> os = std::nullopt, bool chosen = true) {
  return kit::TileLook{kit::TileFace::ofKind(kind), hosts::colour(kind), std::move(os), chosen};
}

// The first row loops over the list of host kinds, so a kind added to that list appears in the
// picture with no change here. The second row is picked by hand.
QWidget* tiles(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* grid = new QGridLayout(box);
  grid->setSpacing(14);
  int column = 0;
  for (HostKind kind : hosts::allHostKinds()) {
    grid->addWidget(new HostTile(look(kind), 36, 10, false, box), 0, column++, Qt::AlignCenter);
  }
  // The column starts again for the second grid row; each call then moves it on by one, so a tile
  // can be put in between without renumbering the rest.
  column = 0;
  grid->addWidget(new HostTile(look(HostKind::kLinux, "ubuntu", false), 44, 12, false, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new HostTile(look(HostKind::kLinux, "debian", true), 44, 12, true, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new HostTile(look(HostKind::kMacOS, "macos", false), 32, 9, false, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new HostTile(look(HostKind::kNas, "fedora", true), 22, 6, false, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new HostTile(look(HostKind::kRouter, "arch", true), 18, 5, false, box), 1, column++, Qt::AlignCenter);
  // This look is written out because look() can only take its face and colour from a host kind,
  // while this tile has a glyph and a hue of its own.
  grid->addWidget(new HostTile(kit::TileLook{kit::TileFace::ofGlyph("DB"), TileColour::ofHue(250), std::nullopt, true}, 36, 10,
                               true, box),
                  1, column++, Qt::AlignCenter);
  grid->addWidget(new GroupTile(TileColour::ofHue(160), 36, std::nullopt, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new GroupTile(TileColour::grayColour(), 36, hosts::CloudProvider::kAws, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new GroupTile(TileColour::grayColour(), 36, hosts::CloudProvider::kDigitalOcean, box), 1, column++,
                  Qt::AlignCenter);
  grid->addWidget(new OSLogo("proxmox", 24, box), 1, column++, Qt::AlignCenter);
  grid->addWidget(new StatusDot(kit::palette().success, 9, box), 1, column++, Qt::AlignCenter);
  return box;
}

QWidget* buttons(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setSpacing(10);
  const std::pair<const char*, NVButtonStyle::Kind> kinds[] = {{"Connect", NVButtonStyle::Kind::kPrimary},
                                                                {"Edit", NVButtonStyle::Kind::kSecondary},
                                                                {"Remove", NVButtonStyle::Kind::kDestructive}};
  for (const auto& [title, kind] : kinds) {
    auto* button = new QPushButton(title, row);
    NVButtonStyle::apply(button, kind, 32);
    layout->addWidget(button);
  }
  auto* disabled = new QPushButton("Disabled", row);
  NVButtonStyle::apply(disabled, NVButtonStyle::Kind::kPrimary, 32);
  // Disabled only after the style is applied, so the picture shows how a styled button takes a
  // later change of state.
  disabled->setEnabled(false);
  layout->addWidget(disabled);
  auto* copy = new CopyButton("Copy command", "doc.on.doc", [] { return QString("norvo"); }, row);
  NVButtonStyle::apply(copy, NVButtonStyle::Kind::kSecondary, 32);
  layout->addWidget(copy);
  // The stretch takes the spare width, which would otherwise be shared out among the buttons.
  layout->addStretch(1);
  return row;
}

QWidget* cards(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setSpacing(12);
  // The flags are waiting, highlighted and dashed, in that order. No entry sets more than one, so
  // each state is seen alone beside the plain card.
  const std::tuple<const char*, bool, bool, bool> states[] = {
      {"Card", false, false, false}, {"Waiting", true, false, false}, {"Highlighted", false, true, false},
      {"Dashed", false, false, true}};
  for (const auto& [title, waiting, highlighted, dashed] : states) {
    auto* card = new NVCard(10, row);
    card->setWaiting(waiting);
    card->setHighlighted(highlighted);
    card->setDashed(dashed);
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(14, 12, 14, 12);
    auto* label = new QLabel(title, card);
    label->setFont(kitFont(13.5, QFont::DemiBold));
    inside->addWidget(label);
    inside->addWidget(new PageHeading("2 hosts · 5 m", card));
    // One fixed size keeps the cards alike whatever their titles: four of 150 with three gaps of
    // 12 take 636, which fits a page at least 860 wide.
    card->setFixedSize(150, 64);
    layout->addWidget(card);
  }
  layout->addStretch(1);
  return row;
}

// Sample content that fills the dialog's optional blocks together, so one picture shows how they
// stack. The host, keys and paths are only text to draw.
kit::DialogContent everyBlock() {
  kit::DialogContent c(look(HostKind::kLinux, "ubuntu", true), "The host key of build-01 changed");
  c.kicker = "ops@build-01.example.net:22";
  c.paragraphs = {"The host presented a different key than the one trusted before. Someone may be listening, "
                  "or the host was reinstalled.",
                  "Connect only if you know why the key changed."};
  c.quote = "ssh-keygen -R build-01.example.net";
  c.details = {{"Trusted", "SHA256:q1Yt0fPpXbNw4M3gxZr7hLk2eQ9sVdJcA8uBnT5oWmE"},
               {"Presented", "SHA256:Zk3mB8vQ0xYw1cR5tN7pL2hF6gJ9sDaE4uXoIqWeVnM", true}};
  // The field has to be given a value before its members are reached through the arrow below.
  c.field = kit::DialogContent::Field{};
  c.field->label = "Passphrase for ~/.ssh/id_ed25519";
  c.field->secure = true;
  // An initial value gives the secure field something to draw; left empty it would not show how it
  // hides its text.
  c.field->initial = "secret";
  c.check = kit::DialogContent::Check{"Apply to the 3 remaining hosts"};
  // One callback that ignores its argument serves all four actions, each of a different kind.
  const auto none = [](const std::string&) {};
  c.actions = {{"Cancel", Kind::kSecondary, none},
               {"Forget", Kind::kDestructiveText, none},
               {"Remove", Kind::kDestructiveFill, none},
               {"Trust New Key", Kind::kPrimary, none}};
  c.foot = "Keys are checked against ~/.ssh/known_hosts.";
  return c;
}

// The page has no parent, so the caller owns it, and deleting it deletes the whole gallery.
QWidget* gallery() {
  auto* page = new QWidget();
  page->setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(24, 20, 24, 24);
  stack->setSpacing(14);
  stack->addWidget(new SectionHeading("Tiles", "kinds, logos, sizes, keeps", nullptr, page));
  stack->addWidget(tiles(page));
  auto* trailing = new QPushButton("Add", page);
  NVButtonStyle::apply(trailing, NVButtonStyle::Kind::kSecondary, 24);
  stack->addWidget(new SectionHeading("Buttons", QString(), trailing, page));
  stack->addWidget(buttons(page));
  stack->addWidget(new SectionHeading("Cards", "", nullptr, page));
  stack->addWidget(cards(page));
  stack->addWidget(new SectionHeading("Search", "", nullptr, page));
  // The layout is made without a parent; addLayout() below hands it to the stack. The two fields
  // in it show the prompt and typed text.
  auto* searches = new QHBoxLayout();
  searches->addWidget(new NVSearchField("Search hosts", 30, page));
  auto* typed = new NVSearchField("Search hosts", 30, page);
  typed->setText("build");
  searches->addWidget(typed);
  stack->addLayout(searches);
  stack->addWidget(new SectionHeading("Dialog", "", nullptr, page));
  // Aligned left, the dialog keeps its own width rather than being stretched to the page's.
  stack->addWidget(new NVDialog(everyBlock(), [] {}, page), 0, Qt::AlignLeft);
  stack->addStretch(1);
  return page;
}

TEST(KitGalleryScreenshot, OnePicturePerAppearance) {
  for (const char* appearance : {"light", "dark"}) {
    // The appearance is one shared object, set before the page is built so that its widgets start
    // out in the right colours.
    Appearance::instance().follow(appearance);
    std::unique_ptr<QWidget> page(gallery());
    // expandedTo() takes the larger value of each side: a hint of 700 by 1400 becomes 860 by 1400,
    // so the 0 leaves the height to the hint.
    page->resize(page->sizeHint().expandedTo(QSize(860, 0)));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    EXPECT_EQ(page->palette().color(QPalette::Window), resolved(kit::palette().pageBackground));
    const bool saved = app_testing::saveScreenshot(*page, std::string("kit-gallery-") + appearance);
    // Holds in both modes: nothing saved when no screenshots are wanted, a file saved when they
    // are. A failed save in a run that wants them breaks it.
    EXPECT_EQ(saved, app_testing::screenshotsWanted());
  }
  // Later tests in the same process share this instance, so it goes back to light.
  Appearance::instance().follow("light");
}

}  // namespace
}  // namespace norvo::app_kit
