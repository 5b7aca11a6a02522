/*
 * Drives real panes through their public inputs and reads the result back from the controller, the
 * widgets and the recorded hook calls. The fixture supplies one model, one find model, two themes
 * and a colour scheme the tests can flip, and `make` builds a pane with fixed font metrics so that
 * grid sizes are predictable. Most tests follow one pattern: build inputs, make a pane, change a
 * field, call `update` again and compare. Those that depend on layout or focus first wait until
 * the window is exposed.
 */
#include "app/terminal/terminal_pane_view.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <limits>

#include "app/kit/appearance.h"
#include "app/terminal/terminal_scroll_bar.h"
#include "app/terminal/terminal_view.h"
#include "terminalkit/shipped_themes.h"
#include "terminalkit/terminal_find.h"
#include "terminalkit/testing/fixed_metrics.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;

// Builds a model from one text-format frame of 80 by 24; `rows` is appended to the fixed header
// fields. It uses EXPECT because ASSERT cannot return from a function with a result, and prints
// the text if parsing fails.
std::shared_ptr<tk::TerminalModel> modelWith(std::uint64_t id, const std::string& rows) {
  auto model = std::make_shared<tk::TerminalModel>(tk::TerminalID{id}, nullptr);
  v1::TerminalFrame f;
  const std::string text = "seq: 1 columns: 80 rows: 24 " + rows;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
  EXPECT_TRUE(model->apply(f));
  return model;
}

// Each test gets fresh members. The hooks capture the fixture, so a pane made here must not
// outlive it; the tests hold theirs in local variables.
class TerminalPaneViewTest : public ::testing::Test {
 protected:
  TerminalPaneView::Inputs inputs() {
    TerminalPaneView::Inputs in;
    in.model = model;
    in.settings.themes = tk::TerminalThemePair(light, dark);
    in.settings.minimumContrast = 3;
    in.settings.bell = tk::TerminalBell::flash;
    in.settings.optionAsMeta = false;
    in.find = find;
    in.hooks.send = [this](const v1::TerminalInput& input) { sent.push_back(input); };
    // Sizes are kept as text such as "7 80x24", identifier first, so one comparison covers
    // terminal, columns and rows.
    in.hooks.resize = [this](const v1::TerminalResize& r) {
      resizes.push_back(std::to_string(r.terminal_id()) + " " + std::to_string(r.columns()) + "x" +
                        std::to_string(r.rows()));
    };
    return in;
  }
  // The constructor has already run one rebuild with the app's appearance by the time
  // `colorScheme` is replaced. The second update brings the fixture's scheme into force, so inputs
  // pass through the pane twice.
  std::unique_ptr<TerminalPaneView> make(TerminalPaneView::Inputs in, QWidget* parent = nullptr) {
    auto pane = std::make_unique<TerminalPaneView>(
        std::move(in), tk::TerminalViewCore::Options{nullptr, [] { return tk::TerminalViewCore::Clock::now(); }, &tk::testing::fixedMetrics}, parent);
    pane->colorScheme = [this] { return scheme; };
    pane->update(pane->inputs());
    return pane;
  }

  tk::TerminalTheme light = tk::TerminalThemePair::basic().light;
  tk::TerminalTheme dark = tk::TerminalThemePair::basic().dark;
  TerminalColorScheme scheme = TerminalColorScheme::light;
  // "alpha" stands twice in the row, which gives the find test its two matches.
  std::shared_ptr<tk::TerminalModel> model = modelWith(7, R"(changed_rows { index: 0 line { runs { text: "alpha beta alpha" } } })");
  std::shared_ptr<tk::TerminalFind> find = tk::TerminalFind::make(nullptr);
  std::vector<v1::TerminalInput> sent;
  std::vector<std::string> resizes;
};

TEST_F(TerminalPaneViewTest, AnUpdatePushesEveryInputIntoTheController) {
  auto pane = make(inputs());
  // With cells of 8 by 16, 80 columns and 24 rows need 640 by 384; the 12 added in each direction
  // make it 652 by 396.
  pane->resize(8 * 80 + 12, 16 * 24 + 12);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  tk::TerminalViewCore& core = pane->view()->core();
  EXPECT_EQ(core.theme, light);
  EXPECT_EQ(core.minimumContrast(), 3);
  EXPECT_EQ(core.scrollState(), pane->scrollState());
  EXPECT_FALSE(core.drawsScrollPosition) << "the bar shows the position";
  EXPECT_FALSE(core.optionAsMeta);
  EXPECT_EQ(core.bell, tk::TerminalBell::flash);
  // The controller holds the find model weakly, hence the `lock`.
  EXPECT_EQ(core.find.lock(), find);
  EXPECT_EQ(core.model(), model);
  EXPECT_EQ(core.font().fontSize, 13);
  EXPECT_FALSE(core.fitsScreen);
  // Sizes go out through the hooks with the model's identifier, the view's
  // grid once laid out.
  ASSERT_FALSE(resizes.empty());
  // The last entry is compared because layout may report other sizes on the way to the final one.
  EXPECT_EQ(resizes.back(), "7 80x24");
  // The scroll state's closures are the controller's.
  pane->scrollState()->scrollBy(1);
  EXPECT_EQ(core.scrollOffset(), 0) << "no history to scroll into";

  // A rebuild with new hooks: input goes to them, with the identifier.
  std::vector<std::uint64_t> second;
  auto in = inputs();
  in.hooks.send = [&](const v1::TerminalInput& input) { second.push_back(input.terminal_id()); };
  bool focused = false;
  in.hooks.focusChanged = [&](bool on) { focused = on; };
  in.watching = true;
  in.settings.optionAsMeta = true;
  pane->update(in);
  // The text is sent without naming a terminal; the 7 that arrives was filled in from the model.
  core.sendText("x");
  EXPECT_EQ(second, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(core.fitsScreen);
  EXPECT_TRUE(core.optionAsMeta);
  core.focusChanged(true);
  EXPECT_TRUE(focused);
  // The find model knows the controller: showing the bar from it works.
  find->show(core);
  EXPECT_EQ(find->active(), std::optional(tk::TerminalID{7}));

  // No model: input and sizes are dropped.
  in.model = nullptr;
  pane->update(in);
  // Cleared after the update, so whatever arrives later can come just from the `sendText` below.
  second.clear();
  core.sendText("y");
  EXPECT_TRUE(second.empty());
}

TEST_F(TerminalPaneViewTest, FontSizesAreHeldWithinNineToThirtySix) {
  // Above and below the range, not a number, and a size inside it. NaN fails all ordered
  // comparisons, so limits alone would not catch it; it ends at 13, the size the first test sees
  // with default settings.
  const std::pair<double, double> cases[] = {{40, 36}, {5, 9}, {std::numeric_limits<double>::quiet_NaN(), 13}, {15, 15}};
  for (const auto& [asked, drawn] : cases) {
    auto in = inputs();
    in.settings.fontSize = asked;
    auto pane = make(in);
    EXPECT_EQ(pane->view()->core().font().fontSize, drawn) << asked;
  }
}

TEST_F(TerminalPaneViewTest, ScrollBarSettingsAndTheColourScheme) {
  using S = tk::TerminalScrollBarSetting;
  auto in = inputs();
  in.settings.scrollBar = S::shown;
  auto pane = make(in);
  pane->resize(400, 300);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  ASSERT_NE(pane->scrollBarSlot(), nullptr);
  const QRect view = pane->view()->geometry();
  // `QRect::right()` is left plus width minus one, so the first column beside the view is `right()
  // + 1`.
  EXPECT_EQ(pane->scrollBarSlot()->geometry().left(), view.right() + 1) << "beside the terminal";
  // The slot takes 15 of the 400, leaving 385 for the view.
  EXPECT_EQ(view.width(), 400 - 15);
  EXPECT_FALSE(pane->view()->core().drawsScrollPosition);
  EXPECT_EQ(pane->scrollBarSlot()->bar()->track(), QColor::fromRgb(0xff000000u | light.background()));

  in.settings.scrollBar = S::whileScrolling;
  pane->update(in);
  ASSERT_NE(pane->scrollBarSlot(), nullptr);
  EXPECT_EQ(pane->view()->width(), 400) << "laid over the terminal";
  // Both geometries can be compared directly, since slot and view share the same parent widget.
  EXPECT_EQ(pane->scrollBarSlot()->geometry().right(), pane->view()->geometry().right());
  EXPECT_FALSE(pane->view()->core().drawsScrollPosition);

  in.settings.scrollBar = S::off;
  pane->update(in);
  EXPECT_EQ(pane->scrollBarSlot(), nullptr);
  EXPECT_TRUE(pane->view()->core().drawsScrollPosition);

  // Light to dark at the next rebuild, the bar's colours too.
  in.settings.scrollBar = S::shown;
  pane->update(in);
  // Flipping the variable notifies nobody; the pane reads the scheme during an update, as the next
  // two checks show.
  scheme = TerminalColorScheme::dark;
  EXPECT_EQ(pane->view()->core().theme, light) << "nothing before the rebuild";
  pane->update(in);
  EXPECT_EQ(pane->view()->core().theme, dark);
  // The setting is unchanged here, so the slot is kept and gets the dark colours through
  // `setColors`.
  EXPECT_EQ(pane->scrollBarSlot()->bar()->ink(), QColor::fromRgb(0xff000000u | dark.foreground()));
  EXPECT_EQ(pane->scrollBarSlot()->bar()->track(), QColor::fromRgb(0xff000000u | dark.background()));
}

// Left to itself, a pane draws the side of its theme that the app's
// appearance shows, from its first drawing on: nothing else is asked.
TEST_F(TerminalPaneViewTest, ByDefaultThePaneTakesTheAppsAppearance) {
  for (const char* appearance : {"dark", "light"}) {
    SCOPED_TRACE(appearance);
    // The appearance is one object for the whole process, so the test puts it back to light at the
    // end for those that run after it.
    app_kit::Appearance::instance().follow(appearance);
    // Built without `make`, which would replace the default `colorScheme`. The theme is checked
    // straight after construction, with no show and no further update.
    TerminalPaneView pane(inputs(), tk::TerminalViewCore::Options{nullptr, [] { return tk::TerminalViewCore::Clock::now(); },
                                                                  &tk::testing::fixedMetrics});
    EXPECT_EQ(pane.view()->core().theme, std::string_view(appearance) == "dark" ? dark : light);
  }
  app_kit::Appearance::instance().follow("light");
}

TEST_F(TerminalPaneViewTest, FocusRequestsAreEdgeTriggered) {
  QWidget window;
  window.resize(300, 200);
  auto in = inputs();
  in.focusRequest = 3;
  auto pane = make(in, &window);  // before the window shows: taken once it does
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A widget has the keyboard focus only in the active window, so the window is activated and its
  // events are processed before the first check.
  window.activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(pane->view()->hasFocus());
  pane->view()->clearFocus();
  // The same 3 as before equals the honoured request, so the view stays without focus after
  // `clearFocus`.
  pane->update(in);
  EXPECT_FALSE(pane->view()->hasFocus()) << "3 again does nothing";
  in.focusRequest = 4;
  pane->update(in);
  EXPECT_TRUE(pane->view()->hasFocus());
  pane->view()->clearFocus();
  in.covered = true;
  in.focusRequest = 5;
  // Request 5 is recorded while the pane is covered but not carried out by the view.
  pane->update(in);
  EXPECT_FALSE(pane->view()->hasFocus()) << "covered";
  in.covered = false;
  // The request is still 5, so the pane does not ask again; the view takes the keyboard because it
  // is uncovered with that request outstanding.
  pane->update(in);
  EXPECT_TRUE(pane->view()->hasFocus()) << "taken on uncovering";
  EXPECT_EQ(pane->honouredFocusRequest(), 5);
}

TEST_F(TerminalPaneViewTest, TheFindBarShowsOnTheActiveTerminalsPaneOnly) {
  auto other = modelWith(8, R"(changed_rows { index: 0 line { runs { text: "gamma" } } })");
  find->terminals = [&] { return std::vector<tk::TerminalModel*>{model.get(), other.get()}; };
  QWidget window;
  window.resize(800, 400);
  // Both panes share the fixture's find model and differ in their terminal, 7 and 8, so the
  // identifier decides which one gets the bar.
  auto first = make(inputs(), &window);
  auto in = inputs();
  in.model = other;
  auto second = make(in, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(first->findBar(), nullptr);
  find->show(first->view()->core());
  // No events are processed in between: the find model's notification creates the bar within the
  // `show` call.
  ASSERT_NE(first->findBar(), nullptr);
  EXPECT_EQ(second->findBar(), nullptr);
  TerminalFindBar* bar = first->findBar();
  EXPECT_EQ(bar->field()->placeholderText(), "Find");
  EXPECT_EQ(bar->status()->text(), "") << "an empty query shows nothing";

  QTest::keyClicks(bar->field(), "alpha");
  EXPECT_EQ(find->query(), "alpha");
  EXPECT_EQ(find->count(), 2);
  EXPECT_EQ(bar->status()->text(), "2 of 2") << "the newest match is current";
  // The index goes from 1 to 0 and the label from "2 of 2" to "1 of 2"; Shift+Return below undoes
  // the step.
  QTest::keyClick(bar->field(), Qt::Key_Return);
  EXPECT_EQ(bar->status()->text(), "1 of 2") << "Return steps to the older match";
  QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(bar->status()->text(), "2 of 2") << "Shift+Return to the newer one";
  EXPECT_TRUE(bar->olderButton()->isEnabled());

  bar->field()->clear();
  QTest::keyClicks(bar->field(), "zzz");
  EXPECT_EQ(bar->status()->text(), "No matches");
  EXPECT_FALSE(bar->olderButton()->isEnabled());
  bar->regexToggle()->click();
  bar->field()->clear();
  // A lone opening parenthesis is no complete regular expression, so the status shows the model's
  // problem in place of a count.
  QTest::keyClicks(bar->field(), "(");
  EXPECT_EQ(bar->status()->text(), QString(tk::TerminalFind::kNotAnExpression));
  EXPECT_EQ(bar->status()->palette().color(QPalette::WindowText), QColor(Qt::red));

  // Escape leaves `bar` hidden and waiting for deletion, so the pointer must not be used past this
  // line.
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(find->shown());
  EXPECT_EQ(first->findBar(), nullptr);
}

TEST_F(TerminalPaneViewTest, DropsOfAcceptedTypesAndTheAccentBorder) {
  std::vector<std::string> dropped;
  auto in = inputs();
  // Accepts one type and records each item as type, a space and its data, so a single string
  // proves both.
  in.hooks.drop = tk::TerminalDropHandler{{"text/uri-list"}, [&](const std::vector<tk::TerminalDropItem>& items) {
                                            for (const auto& item : items) dropped.push_back(item.type + " " + item.data);
                                            return true;
                                          }};
  auto pane = make(in);
  pane->resize(300, 200);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a b.txt")});
  QMimeData text;
  text.setText("plain");

  // Events go straight to the pane, with no real drag behind them. This one carries plain text,
  // which the handler does not list.
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_FALSE(pane->targeted());

  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(pane->targeted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(pane.get(), &leave);
  EXPECT_FALSE(pane->targeted()) << "the border goes when the drag leaves";

  // The drag enters again to raise the border, so the check after the drop shows that the drop
  // itself removes it.
  QApplication::sendEvent(pane.get(), &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_FALSE(pane->targeted());
  // The space in the file name is percent-encoded and the entry ends in CR LF, as the URI list
  // format has it; the pane hands the bytes on unchanged.
  EXPECT_EQ(dropped, std::vector<std::string>{"text/uri-list file:///tmp/a%20b.txt\r\n"});

  // Without a handler the pane takes nothing.
  in.hooks.drop.reset();
  pane->update(in);
  EXPECT_FALSE(pane->acceptDrops());
}

}  // namespace
}  // namespace norvo::app_terminal
