/*
 * Checks the store against real files, each case in a temporary directory of its own so that
 * copies left by one cannot be counted in another. The cases cover files that give just the
 * built-ins, merging a file with them, the exact form and mode of a saved file, and the refusal of
 * saves after an unreadable one. The last case then follows both ways out of that refusal.
 */
#include "triggers/trigger_book_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::triggers {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ids(const TriggerBook& book) {
  std::vector<std::string> out;
  for (const auto& t : book.triggers) out.push_back(t.id);
  return out;
}

// Matches by prefix because the rest of the name holds the time of the copy, which a test cannot
// know beforehand.
std::vector<std::string> copies(const base::testing::TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("triggers.json.unreadable-")) out.push_back(entry.path().string());
  return out;
}

// 2024-01-01 00:00:00 UTC in seconds since 2001.
constexpr Time k2024 = 725846400;

TEST(TriggerBookStore, FilesWithoutUserTriggersGiveTheFourBuiltInsSwitchedOn) {
  for (const std::string text : {"", "{}", R"({"triggers": []})", R"({"triggers": [], "other": 1})"}) {
    base::testing::TempDir dir("triggers");
    TriggerBookStore store(dir.write("triggers.json", text));
    EXPECT_EQ(store.load(), TriggerBook::builtIns()) << text;
    EXPECT_FALSE(store.held()) << text;
    EXPECT_TRUE(copies(dir).empty());
  }
  base::testing::TempDir dir("triggers");
  EXPECT_EQ(TriggerBookStore(dir.str() + "/triggers.json").load(), TriggerBook::builtIns()) << "missing file";
}

TEST(TriggerBookStore, ABuiltInSwitchedOffInTheFileStaysOffAndTheMissingOnesReturn) {
  base::testing::TempDir dir("triggers");
  const std::string text = R"({"triggers": [
    {"created": 725846400, "highlight": true, "id": "u1", "modified": 725846400.5, "name": "Mine",
     "notify": false, "pattern": "error:", "extra": "ignored"},
    {"created": -978307198, "highlight": false, "id": "default-killed", "modified": 10, "name": "Killed",
     "notify": false, "pattern": "^Killed$"}]})";
  TriggerBookStore store(dir.write("triggers.json", text));
  const TriggerBook book = store.load();
  // "u1" is first in the file but last in the book, since its creation time is the only positive
  // one. "default-killed" keeps third place through its -978307198, between the restored built-ins
  // at -978307199 and -978307197.
  EXPECT_EQ(ids(book), (std::vector<std::string>{"default-cuda", "default-traceback", "default-killed", "default-segfault", "u1"}));
  // Both actions are off in the file, and filling in the built-ins must not switch them on again.
  EXPECT_FALSE(book.trigger("default-killed")->isActive());
  EXPECT_TRUE(book.trigger("default-cuda")->isActive());
  EXPECT_EQ(book.trigger("u1")->modified, k2024 + 0.5);
}

TEST(TriggerBookStore, SavesPrivatelyWithSortedKeysAndTimesSince2001) {
  base::testing::TempDir dir("triggers");
  TriggerBookStore store(dir.str() + "/triggers.json");
  TriggerBook book = TriggerBook::builtIns();
  book.put({"u1", "Build", "done$", true, false, k2024, k2024 + 1.25});
  ASSERT_TRUE(store.save(book));
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = base::readFile(store.path()).value_or("");
  // Parsed in the order of the file: the ordinary Json type sorts keys itself and would hide a
  // file written in another order.
  auto json = base::parseOrderedJson(text);
  ASSERT_TRUE(json);
  const auto& first = (*json)["triggers"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"created", "highlight", "id", "modified", "name", "notify", "pattern"}));
  EXPECT_EQ(first["created"].get<double>(), -978307200.0);
  EXPECT_EQ(first["modified"].get<double>(), -978307200.0);
  // Index 4 is the first place after the four built-ins, where "u1" sorts by its later creation
  // time.
  EXPECT_EQ((*json)["triggers"][4]["modified"].get<double>(), k2024 + 1.25);
  EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed";
  // The full round trip compares times exactly; the fractions used here are exact in binary.
  EXPECT_EQ(store.load(), book);
}

TEST(TriggerBookStore, AnUnreadableFileIsSetAsideAndNeverOverwritten) {
  // In turn: a trigger without "notify", a string where "created" needs a number, an object in
  // place of the list, an array at the top level, and text that is not JSON.
  const std::vector<std::string> bad = {
      R"({"triggers": [{"created": 1, "highlight": true, "id": "u", "modified": 1, "name": "", "pattern": "x"}]})",
      R"({"triggers": [{"created": "1", "highlight": true, "id": "u", "modified": 1, "name": "", "notify": true, "pattern": "x"}]})",
      R"({"triggers": {}})", "[]", "{not json"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    base::testing::TempDir dir("triggers");
    const std::string path = dir.write("triggers.json", text);
    TriggerBookStore store(path);
    EXPECT_EQ(store.load(), TriggerBook::builtIns());
    EXPECT_TRUE(store.held());
    const auto aside = copies(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], store.copyPath());
    // The copy holds the same bytes, so whatever the user had in the file can still be recovered
    // from it.
    EXPECT_EQ(base::readFile(aside[0]).value_or(""), text);

    auto refused = store.save(TriggerBook::builtIns());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(aside[0]), std::string::npos) << refused.error().text();
    // The refused save left the original as it was.
    EXPECT_EQ(base::readFile(path).value_or(""), text);
  }

  // The user's two ways out: mend the file, or start from the built-ins.
  base::testing::TempDir dir("triggers");
  const std::string path = dir.write("triggers.json", bad[0]);
  TriggerBookStore mended(path);
  // Loading comes first because reading the bad file is what puts the store on hold.
  mended.load();
  ASSERT_TRUE(base::writePrivateFile(path, R"({"triggers": []})"));
  // A successful reload lifts the hold by itself, and the save below goes through without
  // startAfresh().
  EXPECT_EQ(mended.reload(), TriggerBook::builtIns());
  EXPECT_FALSE(mended.held());
  EXPECT_TRUE(mended.save(TriggerBook::builtIns()));

  base::testing::TempDir other("triggers");
  TriggerBookStore afresh(other.write("triggers.json", bad[1]));
  afresh.load();
  // Here the bad file is still in place; the decision alone is enough to allow the next save.
  afresh.startAfresh();
  EXPECT_TRUE(afresh.save(TriggerBook::builtIns()));
  EXPECT_EQ(copies(other).size(), 1u) << "the copy stays";
}

}  // namespace
}  // namespace norvo::triggers
