// The editor's plain half: the port text binding as a table, when Save may
// be pressed, and what saving and deleting do to the book and the forwards.
#include "forwards/forward_editor.h"

#include <gtest/gtest.h>

#include "forwards/testing/forwards_fixture.h"

namespace norvo::forwards {
namespace {

TEST(PortText, KeepsTheFirstFiveNumberCharactersAsAPlainNumber) {
  struct Case {
    std::string typed;
    std::int64_t stored;
    std::string shown;  // the field's text read back from the stored value
  };
  const std::vector<Case> cases = {
      {"8080", 8080, "8080"},
      {"80a80", 8080, "8080"},
      {"123456", 12345, "12345"},
      {"-22", 22, "22"},
      {"+22", 22, "22"},
      {"0022", 22, "22"},
      {"000", 0, ""},
      {"", 0, ""},
      {" 5 4 3 2 ", 5432, "5432"},
      {"70000", 70000, "70000"},
      {"99999", 99999, "99999"},
      {"\u0663\u0664", 0, ""},         // Arabic-Indic digits are numbers, but not plain ones
      {"12\u00bd", 0, ""},             // a fraction among the first five
      {"12345\u00bd", 12345, "12345"},  // cut off before it counts
      {"12345\u0663", 12345, "12345"},  // an Arabic-Indic digit in sixth place, likewise
      {"\u216b", 0, ""},               // a Roman numeral
      {"8\xff" "0", 80, "80"},          // a broken byte is no character
  };
  for (const auto& [typed, stored, shown] : cases) {
    EXPECT_EQ(portValue(typed), stored) << typed;
    EXPECT_EQ(portText(portValue(typed)), shown) << typed;
  }
}

class ForwardEditorTest : public testing::ForwardsTest {
 protected:
  ForwardEditor editor(const hosts::SavedForward& f, bool isNew) {
    return ForwardEditor(connect_, *model_, ForwardEditorItem{f, isNew});
  }
};

TEST_F(ForwardEditorTest, SaveNeedsARemotePortAndALocalPortInRange) {
  const auto box = addHost("box", "box");
  hosts::SavedForward f;
  f.hostID = box.id;
  auto e = editor(f, true);
  EXPECT_EQ(e.title(), "New Forward");
  EXPECT_EQ(e.confirmLabel(), "Save and Start");
  EXPECT_FALSE(e.canConfirm());
  e.setRemotePortText("8188");
  EXPECT_TRUE(e.canConfirm());
  EXPECT_EQ(e.localPortText(), "") << "the fields are independent";
  e.setLocalPortText("70000");
  EXPECT_FALSE(e.canConfirm());
  e.setLocalPortText("");
  EXPECT_TRUE(e.canConfirm());
  e.setRemotePortText("65536");
  EXPECT_FALSE(e.canConfirm());
  e.setRemotePortText("65535");
  EXPECT_TRUE(e.canConfirm());
}

TEST_F(ForwardEditorTest, SavingANewForwardStoresItTrimmedAndStartsIt) {
  const auto box = addHost("box", "box");
  struct Case {
    std::string label, stored, port;
  };
  for (const auto& [label, stored, port] : {Case{" \tComfyUI  ", "ComfyUI", "8188"}, Case{"  \t ", "", "9000"}}) {
    hosts::SavedForward f;
    f.id = hosts::Uuid::random();
    f.hostID = box.id;
    f.startsWithConnection = false;
    auto e = editor(f, true);
    e.setRemotePortText(port);
    e.forward().label = label;
    e.save();
    const auto* saved = [&]() -> const hosts::SavedForward* {
      for (const auto& s : connect_.book().forwards)
        if (s.id == f.id) return &s;
      return nullptr;
    }();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->label, stored);
    EXPECT_EQ(model_->forwards().back().savedID, f.id) << "started whatever startsWithConnection says";
  }
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(ForwardEditorTest, SavingOrDeletingAnExistingForwardLeavesRunningForwardsAlone) {
  const auto box = addHost("box", "box");
  const auto f = addForward(box, 8080);
  model_->start(f);
  event(1, cv1::Forward::STATE_RUNNING, 8080);
  auto e = editor(f, false);
  EXPECT_EQ(e.title(), "Edit Forward");
  EXPECT_EQ(e.confirmLabel(), "Save");
  EXPECT_EQ(e.remotePortText(), "8080");
  e.setRemotePortText("9090");
  e.save();
  EXPECT_EQ(connect_.book().forwards.at(0).remotePort, 9090);
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(stops().empty());
  EXPECT_EQ(model_->forwards().at(0).remotePort, 8080) << "keeps its old port until started again";
  e.remove();
  EXPECT_TRUE(connect_.book().forwards.empty());
  EXPECT_EQ(ids(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(stops().empty());
}

}  // namespace
}  // namespace norvo::forwards
