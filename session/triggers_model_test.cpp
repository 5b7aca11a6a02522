#include "session/triggers_model.h"

#include <gtest/gtest.h>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using K = cv1::AppToCore;

class TriggersModelTest : public testing::SessionTest {
 protected:
  std::string path() const { return (dir_.path() / "triggers.json").string(); }
  std::vector<std::string> sentIDs() const {
    auto sent = sent_->of(K::kTriggers);
    std::vector<std::string> out;
    if (sent.empty()) return out;
    for (const auto& t : sent.back().triggers().triggers()) out.push_back(t.id());
    return out;
  }
  base::testing::TempDir dir_{"nv-triggers-model"};
};

TEST_F(TriggersModelTest, EveryChangeIsSavedSentAndAnnounced) {
  open(session_->takeTerminalID());
  TriggersModel model(path(), session_);
  EXPECT_EQ(sentIDs(), (std::vector<std::string>{"default-cuda", "default-traceback", "default-killed", "default-segfault"}));
  int announced = 0, changes = 0;
  auto subscription = model.subscribe([&] { ++announced; });
  model.onChange = [&] { ++changes; };

  model.put({"U", "Mine", "err", false, true, 5, 5});
  model.deleteTrigger("default-cuda");
  EXPECT_EQ(sentIDs(), (std::vector<std::string>{"default-traceback", "default-killed", "default-segfault", "U"}));
  EXPECT_GT(model.book().trigger("U")->modified, 5) << "stamped now";
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(triggers::TriggerBookStore(path()).load(), model.book());
  EXPECT_EQ(session_->triggerNames().at("U"), "Mine");
}

TEST_F(TriggersModelTest, AnUnreadableFileIsKeptAndTheBookInMemoryStillChanges) {
  const std::string bad = R"({"triggers": [{"id": "half"}]})";
  ASSERT_TRUE(base::writePrivateFile(path(), bad));
  TriggersModel model(path(), session_);
  EXPECT_TRUE(model.store().held());
  model.put({"U", "", "err", true, true, 5, 5});
  EXPECT_NE(model.book().trigger("U"), nullptr);
  EXPECT_EQ(base::readFile(path()).value_or(""), bad);
  EXPECT_FALSE(logged(Level::error).empty());
}

}  // namespace
}  // namespace norvo::session
