// What the marks row shows for each set of marks: the spinner beside
// anything but the plain dot, and the first mark that applies.
#include "app/panes/tab_marks_view.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_panes {
namespace {

using desks::TabMarks;

TEST(TabMarkViewTest, ShowsTheSpinnerAndTheFirstMarkThatApplies) {
  struct Case {
    std::string name;
    TabMarks marks;
    bool spinner;
    std::string shown;  // "trouble", "amber", "green", "grey", "70%" or ""
  };
  auto m = [](bool waiting, bool trouble, std::optional<std::uint32_t> progress, bool busy, bool kept) {
    return TabMarks{waiting, trouble, progress, busy, kept};
  };
  const std::vector<Case> cases = {
      {"nothing: the grey dot", m(false, false, {}, false, false), false, "grey"},
      {"kept: the green dot", m(false, false, {}, false, true), false, "green"},
      {"busy alone: the spinner without a dot", m(false, false, {}, true, true), true, ""},
      {"busy at 40", m(false, false, 40, true, false), true, "40%"},
      {"a single 0 still shows", m(false, false, 0, false, false), false, "0%"},
      {"waiting hides the percentage", m(true, false, 40, false, false), false, "amber"},
      {"trouble hides waiting, the spinner stays", m(true, true, 70, true, false), true, "trouble"},
  };
  const QColor amber = app_kit::resolved(kit::palette().warning);
  const QColor green = app_kit::resolved(kit::palette().success);
  const QColor grey = app_kit::resolved(kit::palette().tertiaryText);
  // One view changed from case to case, and a fresh one per case, agree.
  TabMarkView reused(TabMarks{}, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabMarkView fresh(c.marks, 7);
    reused.setMarks(c.marks);
    for (TabMarkView* v : {&fresh, &reused}) {
      EXPECT_EQ(v->showsSpinner(), c.spinner);
      std::string shown;
      if (!v->trouble()->isHidden()) shown += "trouble";
      if (!v->percentage()->isHidden()) shown += v->percentage()->text().toStdString();
      if (!v->dot()->isHidden()) {
        const QColor dot = app_kit::resolved(v->dot()->colour());
        shown += dot == amber ? "amber" : dot == green ? "green" : dot == grey ? "grey" : "?";
      }
      EXPECT_EQ(shown, c.shown);
    }
  }
  // The sizes of the strip's dot size: a 14-point spinner, an 11-point sign.
  TabMarkView busy(m(false, true, {}, true, false), 7);
  EXPECT_EQ(busy.findChild<BusySpinner*>()->size(), QSize(14, 14));
  EXPECT_EQ(busy.trouble()->size(), QSize(11, 11));
  EXPECT_EQ(busy.trouble()->accessibleName().toStdString(), "Needs you");
}

}  // namespace
}  // namespace norvo::app_panes
