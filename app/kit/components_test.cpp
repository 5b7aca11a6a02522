/*
 * Checks the kit's widgets by what they show: colours in their palettes, pixels of grabbed
 * pictures, texts and signals' effects. Many tests switch the appearance, which is one object
 * shared by the whole process, so a test sets the one it depends on before it compares colours.
 * The artwork tests imitate program starts by dropping what is held in memory and reading the kept
 * files again from a temporary folder. Copy buttons run on a clock moved by hand, so that no test
 * waits for real time.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/copy_button.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

using hosts::HostKind;
using hosts::TileColour;

const kit::Palette& p = kit::palette();

TEST(MessageBoxes, AShortQuestionLeavesItsExplanationRoomToRead) {
  Appearance::instance().follow("light");  // puts the kit's style in place
  QMessageBox box;
  box.setText("Quit Norvo?");
  box.setInformativeText("Your shells keep running in their keepers, and come back when you open Norvo again.");
  box.addButton("Quit", QMessageBox::AcceptRole);
  box.addButton("Cancel", QMessageBox::RejectRole);
  box.show();
  // Widths are read only after the pending events have run, when the shown box has been laid out.
  QApplication::processEvents();
  // The name is one Qt gives the label internally, so the pointer is checked before use.
  auto* explanation = box.findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(explanation, nullptr);
  EXPECT_GE(explanation->width(), kMessageBoxTextWidth);
  EXPECT_GE(box.width(), kMessageBoxTextWidth);
  box.hide();
  // The appearance outlives the test, so it is put back for the next one.
  Appearance::instance().follow("system");
}

TEST(CheckBoxes, TheBoxShowsItsEdgeOnTheDarkAppearance) {
  Appearance::instance().follow("dark");
  for (const bool on : {false, true}) {
    QCheckBox check("Don't ask again");
    check.setChecked(on);
    // The check box is never shown, so it gets its size by hand before it is grabbed.
    check.resize(check.sizeHint());
    const QImage picture = check.grab().toImage();
    QStyleOptionButton option;
    // Filled from the same widget, the option makes the style compute the box where it was painted
    // in the picture.
    option.initFrom(&check);
    const QRect box = check.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &check);
    // The box's left edge, halfway down, stands apart from the window behind it.
    const QColor edge = picture.pixelColor(box.left(), box.center().y());
    const QColor window = check.palette().color(QPalette::Window);
    // Lightness runs from 0 to 255. The difference is signed, so the edge must be the lighter of
    // the two, by more than 40.
    EXPECT_GT(edge.lightness() - window.lightness(), 40) << on << " " << edge.name().toStdString();
  }
  Appearance::instance().follow("system");
}

TEST(Segments, TheChosenSegmentReadsOnTheAccentInBothAppearances) {
  QPushButton segment("Dark");
  makeSegment(&segment);
  segment.setChecked(true);
  // Dark text on the dark appearance's lighter accent, white on the light
  // one's, and the colours follow a switch while the segment shows.
  for (const char* look : {"dark", "light"}) {
    // The segment stays checked throughout, so a right colour here comes from the appearance's
    // signal and not from a toggle.
    Appearance::instance().follow(look);
    EXPECT_EQ(segment.palette().color(QPalette::ButtonText), resolved(p.onAccent)) << look;
    EXPECT_EQ(segment.palette().color(QPalette::Button), resolved(p.accent)) << look;
  }
  Appearance::instance().follow("system");
}

TEST(Colours, DisplayP3BecomesSrgbAndTheAppearanceChoosesTheSide) {
  const QColor accent = qColour(kit::oklch(0.56, 0.16, 50));
  const auto srgb = kit::srgbComponents(kit::oklch(0.56, 0.16, 50));
  // QColor stores a channel in 16 bits, so a converted value may differ slightly by rounding.
  EXPECT_NEAR(accent.redF(), srgb[0], 1e-3);
  EXPECT_EQ(qColour(kit::ColourSpec::fromHex(0x1A1410)), QColor(0x1A, 0x14, 0x10));
  EXPECT_NEAR(qColour(p.accentTint.dark).alphaF(), 0.14, 1e-3);

  Appearance::instance().follow("dark");
  EXPECT_EQ(resolved(p.onAccent), QColor(0x1A, 0x14, 0x10));
  // Following an appearance must change the application's own palette too, beyond the colours the
  // kit resolves.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x12, 0x13, 0x16));
  Appearance::instance().follow("light");
  EXPECT_EQ(resolved(p.onAccent), QColor(Qt::white));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF5, 0xF5, 0xF7));
  // No desktop portal answers here: system reads as light.
  Appearance::instance().follow("system");
  EXPECT_FALSE(Appearance::instance().dark());
}

TEST(Artwork, EveryKindAndProviderAndTheLogosHaveTheirPicturesAndColours) {
  // Kinds and providers come from their full lists, so one added there without artwork fails here.
  for (HostKind kind : hosts::allHostKinds()) {
    EXPECT_TRUE(hasArtwork("kind." + std::string(hosts::rawValue(kind)))) << hosts::rawValue(kind);
  }
  std::vector<std::string> logos;
  for (auto provider : hosts::allCloudProviders()) logos.push_back("provider." + std::string(hosts::rawValue(provider)));
  // This list is written out by hand and has to grow along with the logos.
  for (const char* os : {"macos", "ubuntu", "debian", "fedora", "arch", "alpine", "proxmox", "freebsd", "windows"}) {
    logos.push_back(std::string("os.") + os);
  }
  for (const std::string& logo : logos) {
    // A logo needs three things: the picture, the colour behind it and the colour of its mark.
    EXPECT_TRUE(hasArtwork(logo)) << logo;
    EXPECT_TRUE(artworkColour(logo + ".fill")) << logo;
    EXPECT_TRUE(artworkColour(logo + ".mark")) << logo;
  }
  // An unknown system must be reported as having no picture; the tile test below counts on that
  // for the same name.
  EXPECT_FALSE(hasArtwork("os.plan9"));
  EXPECT_FALSE(artworkColour("os.plan9.fill"));
}

TEST(Artwork, SystemSymbolsHaveFreedesktopNamesAndOurOwnFallbacks) {
  EXPECT_EQ(symbolIconName("magnifyingglass"), "edit-find");
  EXPECT_EQ(symbolIconName("doc.on.doc"), "edit-copy");
  for (const char* symbol : {"magnifyingglass", "xmark.circle.fill", "checkmark", "doc.on.doc"}) {
    EXPECT_FALSE(symbolIcon(symbol).isNull()) << symbol;
  }
}

// What the icon theme lacked at one start is not asked at the next while the
// theme stays as it was: an icon put in one of its folders since is not seen
// until the theme's index or cache changes, as installing a theme's icons
// does. What it had is asked again.
TEST(Artwork, WhatTheThemeLackedIsRememberedUntilTheThemeChanges) {
  QTemporaryDir dir;
  const QString theme = dir.path() + "/icons/nvtest";
  const QString icons = theme + "/16x16/actions";
  ASSERT_TRUE(QDir().mkpath(icons));
  const auto writeIndex = [&theme] {
    QFile index(theme + "/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The smallest index that declares one folder of 16 pixel icons, the folder addIcon writes
    // into.
    index.write("[Icon Theme]\nName=nvtest\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n");
  };
  const auto addIcon = [&icons](const char* name) {
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(icons + "/" + name + ".png"));
  };
  writeIndex();
  addIcon("edit-find");
  // Search paths and theme name are global to QIcon, so they are kept here and restored at the
  // end.
  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QString themeName = QIcon::themeName();
  // A start: Qt's loader forgets too.
  const auto start = [&dir] {
    // The order matters: old answers are dropped, the theme is put in place, and only then are the
    // kept answers read, since they hold for one state of the theme.
    forgetSymbolsForTesting();
    QIcon::setThemeSearchPaths({dir.path() + "/icons"});
    QIcon::setThemeName(QStringLiteral("nvtest"));
    rememberThemeAnswers((dir.path() + "/symbols.json").toStdString());
  };
  // The theme's icon is named after it; ours is a file of our own.
  const auto themed = [](const char* symbol) { return !symbolIcon(symbol).name().isEmpty(); };

  start();
  EXPECT_TRUE(themed("magnifyingglass"));
  // The theme has edit-find but not edit-copy, and it is this lack that must be remembered.
  EXPECT_FALSE(themed("doc.on.doc"));
  // The file may appear only after the event loop has run, so the test waits for it before it
  // starts again.
  QTRY_VERIFY(QFile::exists(dir.path() + "/symbols.json"));

  // The icon now exists, but the index is untouched, so the next start must still answer from
  // memory.
  addIcon("edit-copy");
  start();
  EXPECT_TRUE(themed("magnifyingglass"));
  EXPECT_FALSE(themed("doc.on.doc"));

  // Written again, the index has a new time.
  writeIndex();
  const std::filesystem::path index = (theme + "/index.theme").toStdString();
  // Two writes close together could carry the same time; moving it on by five seconds makes the
  // change certain.
  std::filesystem::last_write_time(index, std::filesystem::last_write_time(index) + std::chrono::seconds(5));
  start();
  EXPECT_TRUE(themed("doc.on.doc"));

  // Answers about the temporary theme must not reach later tests.
  forgetSymbolsForTesting();
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(themeName);
}

// Our own pictures are drawn at a later start from what an earlier one kept,
// without parsing them; a file cut short or kept under another theme is
// not trusted, and what it lacks is drawn anew.
TEST(Artwork, OurPicturesAreKeptForTheNextStart) {
  QTemporaryDir dir;
  const QString pictures = dir.path() + "/symbols.pictures";
  const QString themeName = QIcon::themeName();
  const auto start = [&dir, &pictures](const QString& theme) {
    forgetSymbolsForTesting();
    // Without this, pixmaps still in memory could supply the pictures and the kept file would go
    // untested.
    QPixmapCache::clear();
    QIcon::setThemeName(theme);
    rememberThemeAnswers((dir.path() + "/symbols.json").toStdString());
    rememberSymbolPictures(pictures.toStdString());
  };
  const QColor dark(0xE0, 0xE0, 0xE8), light(0x20, 0x60, 0xC0);
  const auto draw = [](const char* symbol, const QColor& tint) {
    QImage image(QSize(26, 26), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Logos go through the other drawing function, in a box that is neither square nor at the
    // origin, so both paths are covered.
    if (std::string_view(symbol).starts_with("os.")) drawArtwork(p, QRectF(3, 2, 20, 22), symbol, tint);
    else drawSymbol(p, QRectF(image.rect()), symbol, tint);
    return image;
  };
  // The cloud comes twice, in two tints: a picture kept without regard to its tint would come back
  // in the wrong colour.
  const std::vector<std::pair<const char*, QColor>> shown{{"cloud", dark}, {"cloud", light}, {"server.rack", light}, {"os.debian", dark}};

  start(themeName);
  std::vector<QImage> first;
  for (const auto& [symbol, tint] : shown) first.push_back(draw(symbol, tint));
  EXPECT_GT(symbolsParsedForTesting(), 0);
  // The second start can only read what has been written, so the file must exist first.
  QTRY_VERIFY(QFile::exists(pictures));

  start(themeName);
  // Preparing symbols ahead must also be served from the kept file: the count of 0 below includes
  // this call.
  prepareSymbols({"cloud", "server.rack"});
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(draw(shown[i].first, shown[i].second), first[i]) << shown[i].first;
  EXPECT_EQ(symbolsParsedForTesting(), 0);
  // Another size is drawn from the picture itself, and kept too.
  const qint64 kept = QFileInfo(pictures).size();
  {
    // Only the parse count and the file's growth matter here, so this picture is never compared or
    // filled beforehand.
    QImage other(QSize(15, 15), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&other);
    drawSymbol(p, QRectF(other.rect()), "cloud", dark);
  }
  // The kept pictures are of other sizes, so this one takes exactly one parse.
  EXPECT_EQ(symbolsParsedForTesting(), 1);
  QTRY_VERIFY(QFileInfo(pictures).size() > kept);
  // A start that draws none of them but a new one keeps them as it read them.
  start(themeName);
  const qint64 keptBefore = QFileInfo(pictures).size();
  {
    QImage other(QSize(17, 17), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&other);
    drawSymbol(p, QRectF(other.rect()), "server.rack", light);
  }
  // Growth shows that the new picture was added to the earlier ones and did not replace them; the
  // next start then draws the earlier ones without a parse.
  QTRY_VERIFY(QFileInfo(pictures).size() > keptBefore);
  start(themeName);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(draw(shown[i].first, shown[i].second), first[i]) << shown[i].first;
  EXPECT_EQ(symbolsParsedForTesting(), 0);

  const struct {
    const char* name;
    std::function<void()> change;
    QString theme;
  } untrusted[] = {
      {"cut short", [&pictures] { ASSERT_TRUE(QFile::resize(pictures, QFileInfo(pictures).size() - 7)); }, themeName},
      {"another theme", [] {}, QStringLiteral("nvother")},
  };
  for (const auto& c : untrusted) {
    SCOPED_TRACE(c.name);
    c.change();
    start(c.theme);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(draw(shown[i].first, shown[i].second), first[i]) << shown[i].first;
    // A file taken at its word would give 0 parses. Two parses for four drawings also show that a
    // symbol is not parsed again for each of them.
    EXPECT_EQ(symbolsParsedForTesting(), 2);
  }

  forgetSymbolsForTesting();
  QIcon::setThemeName(themeName);
}

// Our own pictures of the symbols are drawn as QIcon drew them, tinted:
// scaled whole into the box in whole pixels, centred, in square boxes and
// in boxes of other proportions.
TEST(Artwork, SymbolsLookAsTheirIconsDid) {
  const QColor tint(0x20, 0x60, 0xC0);
  for (const char* symbol : {"cloud", "server.rack", "chevron.down", "arrow.up.arrow.down"}) {
    // If the theme had an icon of that name, the comparison with our own file would be against a
    // different picture.
    ASSERT_TRUE(QIcon::fromTheme(symbolIconName(symbol)).availableSizes().isEmpty()) << "the theme has " << symbol;
    // Odd sizes and boxes wider or taller than square bring out rounding differences in the
    // scaling and centring.
    for (const QSize size : {QSize(15, 15), QSize(26, 26), QSize(30, 18), QSize(11, 17)}) {
      SCOPED_TRACE(std::string(symbol) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      QImage want(size, QImage::Format_ARGB32_Premultiplied);
      want.fill(Qt::transparent);
      {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The expected picture is made by QIcon itself and then tinted: SourceIn keeps its alpha
        // and replaces the colour.
        QIcon(QStringLiteral(":/kit/symbols/") + symbol + ".svg").paint(&p, want.rect());
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(want.rect(), tint);
      }
      // Two blank images would be equal, so the expected one must have at least one pixel that is
      // not transparent.
      bool inked = false;
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) inked = inked || qAlpha(want.pixel(x, y)) > 0;
      ASSERT_TRUE(inked) << "the picture drew nothing";
      QImage got(size, QImage::Format_ARGB32_Premultiplied);
      got.fill(Qt::transparent);
      {
        QPainter p(&got);
        drawSymbol(p, QRectF(got.rect()), symbol, tint);
      }
      EXPECT_EQ(got, want);
    }
  }
}

// The pixel's colour in 8-bit channels, as the screen shows it.
QRgb pixel(QWidget& widget, QPointF at) {
  // Points are given in logical units and scaled to the picture's device pixels: at a ratio of 2,
  // (6, 22) reads pixel (12, 44).
  const QImage image = widget.grab().toImage();
  return image.pixel((at * image.devicePixelRatio()).toPoint());
}
// QColor::rgb gives full alpha, so a pixel compared with it must be opaque too.
QRgb rgb(const QColor& colour) { return colour.rgb(); }

TEST(HostTile, LogoFaceOnlyWhenTheKindWasGuessedAndTheLogoExists) {
  Appearance::instance().follow("light");
  const kit::TileLook guessed{kit::TileFace::ofKind(HostKind::kLinux), TileColour::ofHue(242), "ubuntu", false};
  // Each copy changes one field of the first look, so a different result can be put down to that
  // field.
  kit::TileLook chosen = guessed;
  chosen.chosen = true;
  kit::TileLook unknownOs = guessed;
  unknownOs.os = "plan9";

  HostTile logo(guessed, 44, 12);
  EXPECT_TRUE(logo.plan().osFace);
  // Six in from the left edge and halfway down lies clear of the rounded corners and of the mark
  // in the middle, so the pixel shows the bare fill.
  EXPECT_EQ(pixel(logo, logo.tileRect().topLeft() + QPointF(6, 22)), rgb(resolved(*artworkColour("os.ubuntu.fill"))));
  EXPECT_EQ(logo.accessibleName(), "");

  HostTile symbol(chosen, 44, 12);
  EXPECT_FALSE(symbol.plan().osFace);
  // A kind that was chosen keeps its own symbol on the tile, and the system's logo moves to the
  // badge.
  EXPECT_TRUE(symbol.plan().badge);
  EXPECT_EQ(pixel(symbol, symbol.tileRect().topLeft() + QPointF(6, 22)), rgb(resolved(kit::tileFill(guessed.colour))));
  EXPECT_EQ(symbol.accessibleName(), "Linux");
  EXPECT_GT(symbol.width(), 44);  // the badge reaches past the square

  HostTile noLogo(unknownOs, 44, 12);
  EXPECT_FALSE(noLogo.plan().osFace);
  EXPECT_FALSE(noLogo.plan().badge);
  // With no badge to make room for, the widget is exactly as large as its square.
  EXPECT_EQ(noLogo.size(), QSize(44, 44));
}

TEST(HostTile, KeepsDotCarriesItsTooltip) {
  const kit::TileLook look{kit::TileFace::ofGlyph("DB"), TileColour::grayColour(), std::nullopt, true};
  HostTile tile(look, 40, 10, true);
  EXPECT_EQ(tile.toolTip(), "Keeps shells: they go on running on this host when you leave");
  const QRectF square = tile.tileRect();
  // The dot sits in the lower right corner of the square, so a point 2.5 in from both edges falls
  // on it.
  EXPECT_EQ(pixel(tile, square.bottomRight() - QPointF(2.5, 2.5)), rgb(resolved(p.success)));
  // The same look without the last argument shows that the tooltip comes from that flag alone.
  HostTile plain(look, 40, 10, false);
  EXPECT_TRUE(plain.toolTip().isEmpty());
}

TEST(GroupTile, ProviderTilesAreLabelled) {
  GroupTile aws(TileColour::ofHue(30), 32, hosts::CloudProvider::kAws);
  GroupTile plain(TileColour::ofHue(30), 32);
  EXPECT_EQ(aws.accessibleName(), "AWS");
  EXPECT_EQ(GroupTile(TileColour::ofHue(30), 32, hosts::CloudProvider::kDigitalOcean).accessibleName(), "DigitalOcean");
  // The middle of the top edge, 3 down, is above the mark. With a provider it shows the provider's
  // fill, without one the fill for hue 30.
  EXPECT_EQ(pixel(aws, QPointF(16, 3)), rgb(resolved(*artworkColour("provider.aws.fill"))));
  EXPECT_EQ(pixel(plain, QPointF(16, 3)), rgb(resolved(kit::tileFill(TileColour::ofHue(30)))));
}

TEST(NVCard, WaitingOverHighlightedAndDashedKeepsItsBorder) {
  struct Case {
    bool waiting, highlighted, dashed;
    kit::AdaptiveColour fill, border;
  };
  NVCard card(10);
  card.setDashed(true);
  // The clear colour is private to the implementation, so it is taken from a dashed card and its
  // opacity checked before the table uses it.
  const kit::AdaptiveColour none = card.fillColour();
  EXPECT_EQ(none.dark.opacity, 0.0);
  // Waiting beats highlighted in the second case, and the last three keep the state's border
  // although the fill is clear.
  const Case cases[] = {
      {false, false, false, p.cardBackground, p.cardBorder}, {true, true, false, p.waitingFill, p.waitingBorder},
      {false, true, false, p.accentTint, p.accent},          {true, false, true, none, p.waitingBorder},
      {false, true, true, none, p.accent},                   {false, false, true, none, p.cardBorder},
  };
  for (const Case& k : cases) {
    NVCard c(10);
    c.setWaiting(k.waiting);
    c.setHighlighted(k.highlighted);
    c.setDashed(k.dashed);
    EXPECT_EQ(c.fillColour(), k.fill);
    EXPECT_EQ(c.borderColour(), k.border);
  }
}

TEST(NVSearchField, ClearButtonFollowsTheText) {
  NVSearchField search("Search hosts");
  // isVisible is false for a child of a hidden window, so without this the checks for a visible
  // button would fail.
  search.show();
  EXPECT_EQ(search.field()->placeholderText(), "Search hosts");
  EXPECT_FALSE(search.clearButton()->isVisible());
  QTest::keyClicks(search.field(), "w");
  EXPECT_TRUE(search.clearButton()->isVisible());
  // A real click covers the whole round: the field empties, its signal fires and the button hides
  // itself.
  QTest::mouseClick(search.clearButton(), Qt::LeftButton);
  EXPECT_EQ(search.text(), "");
  EXPECT_FALSE(search.clearButton()->isVisible());
}

TEST(SectionHeading, TitleInCapitalsAndNoNoteWhenEmpty) {
  SectionHeading without("Saved hosts");
  EXPECT_EQ(without.titleLabel()->text(), "SAVED HOSTS");
  EXPECT_EQ(without.noteLabel(), nullptr);
  SectionHeading with("Keys", "3 on this computer");
  ASSERT_NE(with.noteLabel(), nullptr);
  EXPECT_EQ(with.noteLabel()->text(), "3 on this computer");
}

TEST(NVButtonStyle, KindsAndTheDisabledLook) {
  Appearance::instance().follow("dark");
  const NVButtonStyle primary(NVButtonStyle::look(NVButtonStyle::Kind::kPrimary), 32);
  const NVButtonStyle destructive(NVButtonStyle::look(NVButtonStyle::Kind::kDestructive), 32);
  EXPECT_EQ(primary.fillColour(true), resolved(p.accent));
  EXPECT_EQ(primary.textColour(true), resolved(p.onAccent));
  EXPECT_EQ(primary.fillColour(false), resolved(p.controlFill));
  EXPECT_EQ(primary.textColour(false), resolved(p.tertiaryText));
  EXPECT_EQ(destructive.fillColour(true), resolved(p.controlFill));
  EXPECT_EQ(destructive.textColour(true), resolved(p.danger));

  QPushButton button("Connect");
  NVButtonStyle::apply(&button, NVButtonStyle::Kind::kPrimary, 36);
  button.setEnabled(false);
  // The size hint passes through the style's sizeFromContents, which is how the height of 36
  // reaches the button.
  button.resize(button.sizeHint());
  EXPECT_GE(button.height(), 36);
  // Two down from the top edge in the middle is above the label, so the pixel shows the fill of
  // the disabled button.
  EXPECT_EQ(pixel(button, QPointF(button.width() / 2.0, 2)), rgb(resolved(p.controlFill)));
  Appearance::instance().follow("light");
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::milliseconds now{0};
  // Times are absolute, taken from the clock at the moment of scheduling.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;

  CopyButton::Scheduler scheduler() {
    // The closure holds a pointer to the clock, so the clock must stay in place and outlive the
    // button; the tests declare it first.
    return [this](std::chrono::milliseconds delay, std::function<void()> task) { due.emplace_back(now + delay, std::move(task)); };
  }
  void advance(std::chrono::milliseconds by) {
    now += by;
    // Tasks still to come move to the front, and the iterator marks the first that is due. A task
    // due exactly now counts as due. partition does not keep the order among tasks.
    auto ready = std::partition(due.begin(), due.end(), [this](const auto& d) { return d.first > now; });
    std::vector<std::function<void()>> run;
    for (auto it = ready; it != due.end(); ++it) run.push_back(std::move(it->second));
    // Due tasks are moved out and erased before they run, since a task may schedule another, and
    // growing the vector would invalidate the iterators.
    due.erase(ready, due.end());
    for (auto& task : run) task();
  }
};

TEST(CopyButton, CopiedLastsUntilOneAndAHalfSecondsAfterTheLastPress) {
  using std::chrono::milliseconds;
  ManualClock clock;
  QString value = "first";
  CopyButton button("Copy", "doc.on.doc", [&] { return value; });
  button.setScheduler(clock.scheduler());
  EXPECT_EQ(button.text(), "Copy");
  EXPECT_EQ(button.shownSymbol(), "doc.on.doc");

  button.click();
  EXPECT_EQ(QApplication::clipboard()->text(), "first");
  EXPECT_TRUE(button.copied());
  EXPECT_EQ(button.text(), "Copied");
  EXPECT_EQ(button.shownSymbol(), "checkmark");
  EXPECT_EQ(button.accessibleValue(), "Copied");

  clock.advance(milliseconds(1000));
  // The value changes between the presses, so the next check shows that it is fetched at each
  // click and not once at the start.
  value = "second";
  button.click();
  EXPECT_EQ(QApplication::clipboard()->text(), "second");
  clock.advance(milliseconds(1000));  // 2 s after the first press, 1 s after the second
  EXPECT_TRUE(button.copied());
  // The first press, at 0, would end at 1500 and the second, at 1000, ends at 2500. The clock now
  // stands at 2499, so the label must still hold; one more millisecond ends it.
  clock.advance(milliseconds(499));
  EXPECT_TRUE(button.copied());
  clock.advance(milliseconds(1));
  EXPECT_FALSE(button.copied());
  EXPECT_EQ(button.text(), "Copy");
  EXPECT_EQ(button.shownSymbol(), "doc.on.doc");
  EXPECT_EQ(button.accessibleValue(), "");
}

TEST(CopyButton, LeavesOnlyPlainTextAndNoSymbolWithoutAnImage) {
  auto* rich = new QMimeData();
  rich->setHtml("<b>old</b>");
  rich->setData("application/x-norvo-test", "bytes");
  // The clipboard takes ownership of the data, so the test does not delete it.
  QApplication::clipboard()->setMimeData(rich);

  ManualClock clock;
  CopyButton button("Copy", std::nullopt, [] { return QString("ssh-ed25519 AAAA"); });
  button.setScheduler(clock.scheduler());
  button.click();
  // The whole list is compared, so a format left over from the rich content would fail the test as
  // well.
  EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
  EXPECT_EQ(QApplication::clipboard()->text(), "ssh-ed25519 AAAA");
  // The clock has not moved, so the button is still in its copied state: without an image of its
  // own it shows no checkmark either.
  EXPECT_EQ(button.shownSymbol(), std::nullopt);
  EXPECT_TRUE(button.icon().isNull());
}

}  // namespace
}  // namespace norvo::app_kit
