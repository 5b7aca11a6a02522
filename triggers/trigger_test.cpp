/*
 * Pins down the behaviour of built-in triggers and of the book that holds them alongside the
 * user's own. Each test builds its own book or trigger, so no state passes between tests. Expected
 * order is checked by reducing lists to their ids, while whole-value equality catches changes in
 * any compared field.
 */
#include "triggers/trigger.h"

#include <gtest/gtest.h>

namespace norvo::triggers {
namespace {

std::vector<std::string> ids(const std::vector<Trigger>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

// Initialisation is positional, so reordering Trigger's fields would change what these values
// mean. The empty name makes label() fall back to "error:", and one of the two switches is on,
// which is enough for active() to list it.
Trigger user(std::string id, Time created) { return {std::move(id), "", "error:", true, false, created, created}; }

const std::vector<std::string> kBuiltInIDs = {"default-cuda", "default-traceback", "default-killed", "default-segfault"};

TEST(Trigger, BuiltInsAreTheFourShippedOnesInOrder) {
  const auto& b = Trigger::builtIns();
  EXPECT_EQ(ids(b), kBuiltInIDs);
  EXPECT_EQ(b[0].pattern, "CUDA out of memory|torch\\.OutOfMemoryError|CUDA error: out of memory");
  EXPECT_EQ(b[1].pattern, "^Traceback \\(most recent call last\\):");
  EXPECT_EQ(b[2].pattern, "^Killed$|Out of memory: Killed process");
  EXPECT_EQ(b[3].pattern, "Segmentation fault|core dumped");
  for (std::size_t i = 0; i < b.size(); ++i) {
    EXPECT_TRUE(b[i].isBuiltIn() && b[i].highlight && b[i].notify);
    // Created times rise by one per entry, so sorting by created keeps the shipped order.
    EXPECT_EQ(b[i].created, kUnixEpoch + double(i));
    EXPECT_EQ(b[i].modified, kUnixEpoch);
  }
}

TEST(Trigger, LabelTrimsBlanksAndTabsOnlyAndFallsBackToThePattern) {
  // Two blanks trim to nothing and yield the pattern; "\nword " loses its trailing blank but keeps
  // the newline.
  const struct {
    std::string name, label;
  } cases[] = {{"  ", "error:"}, {" word ", "word"}, {"\tword\t", "word"}, {"", "error:"}, {"\nword ", "\nword"}};
  for (const auto& c : cases) {
    Trigger t = user("u", 0);
    t.name = c.name;
    EXPECT_EQ(t.label(), c.label) << "[" << c.name << "]";
  }
}

TEST(TriggerBook, PutReplacesByIDAndSortsByCreatedThenID) {
  TriggerBook book = TriggerBook::builtIns();
  book.put(user("b", 100));
  book.put(user("a", 100));
  book.put(user("c", 50));
  EXPECT_EQ(ids(book.triggers), (std::vector<std::string>{"default-cuda", "default-traceback", "default-killed",
                                                           "default-segfault", "c", "a", "b"}));
  // Moving c from 50 to 200 puts it behind a and b at 100; a size still at 7 shows the old entry
  // was replaced.
  Trigger later = user("c", 200);
  later.name = "moved";
  book.put(later);
  EXPECT_EQ(book.triggers.back(), later);
  EXPECT_EQ(book.triggers.size(), 7u);
  EXPECT_EQ(book.trigger("c")->name, "moved");
  EXPECT_EQ(book.trigger("none"), nullptr);

  // The edit time 777 overrides the modified time of 100 carried by the passed trigger.
  book.edit(user("a", 100), 777);
  EXPECT_EQ(book.trigger("a")->modified, 777);
}

TEST(TriggerBook, DeletingABuiltInSwitchesItOffAndOnlyTheUsersOwnLeave) {
  TriggerBook book = TriggerBook::builtIns();
  book.put(user("mine", 10));
  book.deleteTrigger("default-segfault", 500);
  const Trigger* segfault = book.trigger("default-segfault");
  ASSERT_NE(segfault, nullptr);
  EXPECT_FALSE(segfault->highlight || segfault->notify);
  EXPECT_EQ(segfault->modified, 500);
  EXPECT_EQ(ids(book.active()), (std::vector<std::string>{"default-cuda", "default-traceback", "default-killed", "mine"}));

  const TriggerBook before = book;
  book.deleteTrigger("absent");
  book.remove("absent");
  book.remove("default-cuda");
  EXPECT_EQ(book, before) << "another device's deletion never removes a built-in";
  book.remove("mine");
  EXPECT_EQ(book.trigger("mine"), nullptr);
  // Put back because remove() already took it out, so deleteTrigger() has a user entry to erase.
  book.put(user("mine", 10));
  book.deleteTrigger("mine");
  EXPECT_EQ(book.trigger("mine"), nullptr);
}

}  // namespace
}  // namespace norvo::triggers
