/*
 * Checks the version line, the shape of the mark, the decoding of the library list and the built
 * licences list. The widget tests pass in small notices and libraries of their own, so their
 * results do not depend on what the build ships. They find rows and texts by object name, which
 * makes those names part of what is tested. The lists are never put on screen, so visibility is
 * asked relative to the list.
 */
#include "app/settings/about_pane.h"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/settings/form.h"

namespace norvo::app_settings {
namespace {

using Notice = terminalkit::TerminalLicences::Notice;

TEST(About, VersionLineAndMark) {
  EXPECT_EQ(appVersionText("Norvo", "1.4", "210"), "Norvo 1.4 (210)");
  EXPECT_EQ(appVersionText("Norvo", "1.4", ""), "Norvo 1.4");
  EXPECT_EQ(appVersionText(), appVersionText("Norvo", NORVO_VERSION, NORVO_BUILD_NUMBER));
  // One unit is 44 / 100 = 0.44, so the start at (22, 38) on the grid lands on (9.68, 16.72).
  const QPointF start = AppMark::chevron(44).elementAt(0);
  EXPECT_NEAR(start.x(), 9.68, 1e-9);
  EXPECT_NEAR(start.y(), 16.72, 1e-9);
}

TEST(About, LibrariesDecodeWholeOrNotAtAll) {
  const std::string one = R"({"name": "re2", "version": "2022", "licence": "BSD-3", "url": "https://x", "text": "T"})";
  // The second entry covers the optional notice and an unknown key, "other", which must not fail
  // the list.
  auto good = AppLibrary::decode("[" + one + R"(, {"name": "b", "version": "1", "licence": "MIT", "url": "u",
      "text": "L", "notice": "N", "other": 1}])");
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].notice, "N");
  // The first entry is valid here, so this shows that one bad entry fails the good ones with it.
  EXPECT_FALSE(AppLibrary::decode("[" + one + R"(, {"name": "b", "version": "1", "licence": "MIT", "text": "L"}])"))
      << "an entry without url empties the list";
  // An object where the list should be is refused before any key is looked at.
  EXPECT_FALSE(AppLibrary::decode(R"({"name": "x"})"));
  EXPECT_FALSE(AppLibrary::decode(R"([{"name": 1, "version": "1", "licence": "MIT", "url": "u", "text": "L"}])"));
  // Runs on the JSON built into the program. A failed decode would show up here, as all() turns an
  // error into an empty list.
  EXPECT_FALSE(AppLibrary::all().empty()) << "the build wrote the libraries the app links";
}

// Collects the section names in child order, so the comparisons below check the order of the
// sections as well as their presence.
QStringList headings(QWidget* list) {
  QStringList out;
  for (auto* s : list->findChildren<FormSection*>()) out << s->objectName();
  return out;
}

TEST(Licences, FiveSectionsWithDisclosuresOfTheirTexts) {
  // There is no notice of the glyphs kind, yet its section is expected below, because the three
  // kinds of notice always get one.
  std::vector<Notice> notices = {{Notice::Kind::font, {"A Mono", "A Mono Bold"}, "OFL", {}, "font text"},
                                 {Notice::Kind::theme, {"Ash"}, "MIT", {}, "theme text"}};
  std::vector<AppLibrary> libraries = {{"re2", "2022", "BSD-3", "u", "licence", ""},
                                       {"fmt", "9.1", "MIT", "u", "licence", "notice"}};
  // The list has no parent, so the pointer owns it and deletes the rows with it.
  std::unique_ptr<QWidget> list(makeLicencesList(notices, libraries, "Norvo"));
  EXPECT_EQ(headings(list.get()), (QStringList{"licences.Fonts", "licences.Tovrel Symbols", "licences.Themes",
                                               "licences.Libraries"}));
  auto* font = list->findChild<QToolButton*>("licence.A Mono, A Mono Bold");
  ASSERT_NE(font, nullptr) << "two names in one title";
  auto* fontText = list->findChild<QLabel*>("licenceText.A Mono, A Mono Bold");
  EXPECT_FALSE(fontText->isVisibleTo(list.get())) << "collapsed at first";
  // click() flips the checkable toggle and sends toggled at once, so the text can be checked
  // without running an event loop.
  font->click();
  EXPECT_TRUE(fontText->isVisibleTo(list.get()));
  EXPECT_EQ(fontText->text(), "font text");
  EXPECT_EQ(list->findChild<QLabel*>("licenceText.re2")->text(), "licence") << "no trailing empty lines";
  EXPECT_EQ(list->findChild<QLabel*>("licenceText.fmt")->text(), "licence\n\nnotice");
  EXPECT_EQ(list->findChild<QLabel*>("licences.note")->text(),
            "These are licensed by their authors under the licences shown, and Norvo's terms do not restrict them. "
            "Theme and font names are their owners'; Norvo is not affiliated with them.");

  // With no input at all the three fixed sections remain and only the Libraries section goes.
  std::unique_ptr<QWidget> bare(makeLicencesList({}, {}, "Norvo"));
  EXPECT_EQ(headings(bare.get()), (QStringList{"licences.Fonts", "licences.Tovrel Symbols", "licences.Themes"}))
      << "no libraries: straight to the note";
}

}  // namespace
}  // namespace norvo::app_settings
