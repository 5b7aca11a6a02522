#include "session/triggers_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
  const auto lines = logged(Level::error);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("it was copied to " + model.store().copyPath() + " and") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

// A file whose bytes cannot be had cannot be copied either: the log says so,
// not that it went nowhere.
TEST_F(TriggersModelTest, AFileThatCannotBeCopiedIsSaidToHaveNoCopy) {
  std::filesystem::create_directory(path());
  TriggersModel model(path(), session_);
  EXPECT_TRUE(model.store().held());
  EXPECT_TRUE(model.store().copyPath().empty());
  const auto lines = logged(Level::error);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("no copy of it could be made") != std::string::npos && l.find("copied to ") == std::string::npos;
  })) << ::testing::PrintToString(lines);
}

// A hand-edited file with a pattern the core cannot compile: that trigger is
// kept in the book and the file, named with its error, and left out of what
// the core gets, so shells still open with the rest.
TEST_F(TriggersModelTest, APatternThatDoesNotCompileIsKeptButNotSent) {
  open(session_->takeTerminalID());
  TriggersModel model(path(), session_);
  model.put({"bad", "", "(unclosed", true, true, 5, 5});
  model.put({"good", "", "err", true, false, 6, 6});
  const auto sent = sentIDs();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "bad"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "good"), 1);
  ASSERT_TRUE(model.patternError("bad"));
  EXPECT_NE(model.patternError("bad")->find("missing )"), std::string::npos) << *model.patternError("bad");
  EXPECT_FALSE(model.patternError("good"));
  EXPECT_NE(triggers::TriggerBookStore(path()).load().trigger("bad"), nullptr);
  // Mended, it is sent again.
  model.put({"bad", "", "(closed)", true, true, 5, 5});
  const auto mended = sentIDs();
  EXPECT_EQ(std::count(mended.begin(), mended.end(), "bad"), 1);
  EXPECT_FALSE(model.patternError("bad"));
}

// While the file is held, the user chooses: read the mended file again, or
// keep the unreadable one aside and write the book in its place.
TEST_F(TriggersModelTest, AHeldFileIsReadAgainOrSetAsideAtTheUsersWord) {
  const std::string bad = R"({"triggers": [{"id": "half"}]})";
  ASSERT_TRUE(base::writePrivateFile(path(), bad));
  TriggersModel model(path(), session_);
  ASSERT_TRUE(model.held());
  model.readAgain();
  EXPECT_TRUE(model.held()) << "still unreadable";
  triggers::TriggerBook mended = triggers::TriggerBook::builtIns();
  mended.edit({"M", "Mended", "oops", true, false, 7, 7});
  ASSERT_TRUE(base::writePrivateFile(path(), *triggers::encodeTriggerBook(mended)));
  model.readAgain();
  EXPECT_FALSE(model.held());
  EXPECT_NE(model.book().trigger("M"), nullptr);

  ASSERT_TRUE(base::writePrivateFile(path(), bad));
  TriggersModel other(path(), session_);
  ASSERT_TRUE(other.held());
  const std::string copy = other.store().copyPath();
  other.put({"U", "", "err", true, true, 5, 5});
  EXPECT_EQ(base::readFile(path()).value_or(""), bad) << "nothing written before the user chose";
  other.startAfresh();
  EXPECT_FALSE(other.held());
  EXPECT_NE(triggers::TriggerBookStore(path()).load().trigger("U"), nullptr);
  EXPECT_EQ(base::readFile(copy).value_or(""), bad);
}

}  // namespace
}  // namespace norvo::session
