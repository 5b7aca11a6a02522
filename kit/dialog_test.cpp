/*
 * Pins down what makes two dialogs the same, when observers are told, and which state survives
 * copying a content. Identity rests on the id alone: equal texts make different dialogs, and a
 * copy with a new title is still the same one. The counter `heard` stands for a presenter and must
 * rise only when that id changes or goes away.
 */
#include "kit/dialog.h"

#include <gtest/gtest.h>

namespace norvo::kit {
namespace {

using Content = DialogContent::Field::Content;

DialogContent::Icon warningIcon() { return DialogContent::Glyph{"!", DialogContent::Tone::kError}; }

TEST(DialogContent, EveryContentIsANewDialog) {
  const DialogContent a(warningIcon(), "Delete?");
  const DialogContent b(warningIcon(), "Delete?");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.initialText(), "");
  EXPECT_TRUE(a.kicker.empty() && a.quote.empty() && a.foot.empty() && a.details.empty());
  a.cancel();  // left out, cancel does nothing

  DialogContent withField(warningIcon(), "New Folder");
  withField.field = DialogContent::Field{};
  withField.field->initial = "untitled folder";
  EXPECT_EQ(withField.initialText(), "untitled folder");
}

TEST(DialogContent, AutofillFollowsContentThenSecure) {
  struct Case {
    bool secure;
    std::optional<Content> content;
    Content want;
  };
  // The last case sets plain text on a secure entry: an explicit content wins over the password
  // default.
  const Case cases[] = {
      {true, std::nullopt, Content::kPassword},
      {false, std::nullopt, Content::kText},
      {true, Content::kOneTimeCode, Content::kOneTimeCode},
      {true, Content::kText, Content::kText},
  };
  for (const Case& k : cases) {
    DialogContent::Field field;
    field.secure = k.secure;
    field.content = k.content;
    EXPECT_EQ(field.autofill(), k.want);
  }
}

TEST(DialogItem, TellsObserversWhenTheDialogChanges) {
  DialogItem item;
  int heard = 0;
  // Declared after `heard`, which its closure refers to, so it is destroyed first.
  auto subscription = item.subscribe([&] { ++heard; });

  DialogContent a(warningIcon(), "A");
  item.set(a);
  EXPECT_EQ(heard, 1);
  a.title = "A again";
  item.set(a);  // the same dialog: nothing to tell
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(item.get()->title, "A again");

  const DialogContent b(warningIcon(), "B");
  item.set(b);
  EXPECT_EQ(heard, 2);
  item.clearIf(a.id);  // a newer dialog waits: it stays
  EXPECT_EQ(item.get()->id, b.id);
  item.clearIf(b.id);
  EXPECT_FALSE(item.get());
  EXPECT_EQ(heard, 3);
  // The item is already empty, so this returns before notifying.
  item.clear();
  EXPECT_EQ(heard, 3);
}

TEST(DialogContent, CheckBoxIsSharedWithTheAskersClosures) {
  DialogContent content(warningIcon(), "Replace?");
  content.check = DialogContent::Check{"Apply to all"};
  // The closure captures the pointer by value, so it shares ownership of the box and does not
  // depend on `content` staying alive.
  auto box = content.check->box;
  bool seen = false;
  content.actions.push_back(
      {"Replace", DialogContent::Action::Kind::kPrimary, [&seen, box](const std::string&) { seen = box->on; }});
  const DialogContent copy = content;  // a presenter's copy ticks the same box
  copy.check->box->on = true;
  content.actions[0].run("");
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace norvo::kit
