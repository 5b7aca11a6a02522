/*
 * Builds each dialog's content against the fixture's model and presses the buttons by calling
 * their closures. What a press did is read from the messages recorded by the fixture: answers()
 * for name clashes, fileOps() for file operations. Both lists grow while a test runs, so tests
 * that press repeatedly look at the last entry or compare counts.
 */
#include "filebrowser/files_dialogs.h"

#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using Choice = cv1::AnswerNameTaken::Choice;

// Plain formatters without a locale, so that expected texts can be written out: 1200 gives "1200
// bytes", and a time 60 seconds after the epoch gives "t60".
FileTexts dialogTexts() {
  return FileTexts{[](std::int64_t bytes) { return std::to_string(bytes) + " bytes"; },
                   [](Seconds t) { return "t" + std::to_string(t.time_since_epoch().count()); }};
}

FileItem dialogItem(const std::string& path, bool folder = false, std::int64_t size = 0) {
  FileItem item;
  item.path = path;
  // Takes what follows the last slash: "/d/a" gives "a". Without a slash rfind() answers npos,
  // npos + 1 wraps to 0, and the whole path is the name.
  item.name = path.substr(path.rfind('/') + 1);
  item.folder = folder;
  item.size = size;
  item.modified = Seconds(std::chrono::seconds(60));
  return item;
}

class FilesDialogsTest : public testing::FileOpsTest {
 protected:
  // The items differ in size, 1200 coming in and 5 already there, so swapped rows would show. An
  // answer must carry the id 7 back. For "/" the existing path becomes "//a.txt", whose name is
  // still "a.txt".
  NameTakenQuestion question(const std::string& folder, int remaining) const {
    return NameTakenQuestion{7, dialogItem("/src/a.txt", false, 1200), dialogItem(folder + "/a.txt", false, 5),
                             folder, remaining, "copying"};
  }
  // Collected anew on each call from the answers sent so far, so back() is the latest one.
  std::vector<cv1::AnswerNameTaken> answers() const {
    std::vector<cv1::AnswerNameTaken> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kAnswerNameTaken)) out.push_back(m.answer_name_taken());
    return out;
  }
  static std::vector<std::string> titles(const kit::DialogContent& d) {
    std::vector<std::string> out;
    for (const auto& a : d.actions) out.push_back(a.title);
    return out;
  }
};

TEST_F(FilesDialogsTest, TheClashDialogNamesTheFolderAndBothItems) {
  struct Case {
    std::string folder;
    std::string title;
    std::string kicker;
  };
  // Title and kicker name the folder in different ways: the title by its last component, the
  // kicker by the model's display path. For "/home/me" that makes "me" in one and "~" in the
  // other.
  for (const Case& c : {Case{"/", "\u201Ca.txt\u201D is already in \u201C/\u201D", "/"},
                        Case{"/home/me/docs", "\u201Ca.txt\u201D is already in \u201Cdocs\u201D", "~/docs"},
                        Case{"/home/me", "\u201Ca.txt\u201D is already in \u201Cme\u201D", "~"}}) {
    SCOPED_TRACE(c.folder);
    auto q = question(c.folder, 0);
    const auto d = dialogs::nameTaken(q, model_, dialogTexts());
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.kicker, c.kicker);
    ASSERT_EQ(d.paragraphs.size(), 1u);
    EXPECT_EQ(d.paragraphs[0],
              "Replace it with the one you're copying? The one there goes to the Trash, so this can be undone.");
    ASSERT_EQ(d.details.size(), 2u);
    EXPECT_EQ(d.details[0].key, "There now");
    EXPECT_EQ(d.details[0].value, "5 bytes \u00B7 t60");
    EXPECT_EQ(d.details[1].key, "Copying");
    EXPECT_EQ(d.details[1].value, "1200 bytes \u00B7 t60");
    EXPECT_EQ(titles(d), (std::vector<std::string>{"Stop", "Skip", "Keep Both", "Replace"}));
    EXPECT_EQ(d.actions.back().kind, kit::DialogContent::Action::Kind::kPrimary);
  }
  // An incoming folder shows "Folder", never a size.
  auto q = question("/d", 0);
  // The item keeps its 1200 bytes, so this shows that the folder flag wins over the size.
  q.incoming.folder = true;
  EXPECT_EQ(dialogs::nameTaken(q, model_, dialogTexts()).details[1].value, "Folder \u00B7 t60");
  EXPECT_TRUE(answers().empty());  // building sends nothing
}

TEST_F(FilesDialogsTest, EachClashButtonAnswersWithTheBoxAsItIsWhenPressed) {
  struct Case {
    int remaining;
    std::size_t action;  // the button pressed; 4 for Escape
    bool tick;
    Choice choice;
    bool forAll;
  };
  // Neighbouring rows expect different choices, so an answer left over from the row before cannot
  // pass for a new one. The first two rows have no box, and `for_all` must then be false.
  for (const Case c : {Case{0, 0, false, cv1::AnswerNameTaken::CHOICE_STOP, false},
                       Case{0, 3, false, cv1::AnswerNameTaken::CHOICE_REPLACE, false},
                       Case{1, 1, true, cv1::AnswerNameTaken::CHOICE_SKIP, true},
                       Case{2, 2, false, cv1::AnswerNameTaken::CHOICE_KEEP_BOTH, false},
                       Case{5, 3, true, cv1::AnswerNameTaken::CHOICE_REPLACE, true},
                       Case{5, 4, true, cv1::AnswerNameTaken::CHOICE_STOP, false}}) {
    SCOPED_TRACE(std::to_string(c.remaining) + " " + std::to_string(c.action));
    const auto q = question("/d", c.remaining);
    // The model has to hold the question first; otherwise the check below that an answer clears it
    // would pass without any answer.
    model_->nameTaken.set(q);
    const auto d = dialogs::nameTaken(q, model_, dialogTexts());
    ASSERT_EQ(d.check.has_value(), c.remaining >= 1);
    if (d.check) {
      EXPECT_EQ(d.check->label, "Apply to All (" + std::to_string(c.remaining) + " more)");
      EXPECT_FALSE(d.check->box->on);
      // The content is const, but the box sits behind a pointer and can still be changed, as a
      // view does while the dialog is open.
      d.check->box->on = c.tick;  // ticked after the dialog was built
    }
    // Index 4 is one past the four buttons and so leads to cancel(). In that row the box is ticked
    // and `for_all` must still be false.
    if (c.action < d.actions.size()) {
      d.actions[c.action].run("");
    } else {
      d.cancel();
    }
    ASSERT_FALSE(answers().empty());
    EXPECT_EQ(answers().back().request_id(), 7u);
    EXPECT_EQ(answers().back().choice(), c.choice);
    EXPECT_EQ(answers().back().for_all(), c.forAll);
    EXPECT_FALSE(model_->nameTaken());
  }
  // Four digits show that the count is written without a thousands separator.
  EXPECT_EQ(dialogs::nameTaken(question("/d", 1200), model_, dialogTexts()).check->label,
            "Apply to All (1200 more)");
}

TEST_F(FilesDialogsTest, DeletingForGoodNamesItsSubjectAndDeletesOnlyOnDelete) {
  struct Case {
    std::size_t count;
    std::string title;
  };
  for (const Case& c : {Case{1, "Delete \u201Ca\u201D immediately?"}, Case{2, "Delete these 2 items immediately?"},
                        Case{1200, "Delete these 1200 items immediately?"}}) {
    SCOPED_TRACE(c.count);
    std::vector<FileItem> items;
    // Only the first item's name can appear in a title, and only when it is alone; the others just
    // need distinct paths.
    for (std::size_t i = 0; i < c.count; ++i) items.push_back(dialogItem(i == 0 ? "/d/a" : "/d/f" + std::to_string(i)));
    const auto d = dialogs::deleteForGood(items, model_);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.paragraphs, std::vector<std::string>{"It is deleted for good from Box. This cannot be undone."});
    EXPECT_EQ(titles(d), (std::vector<std::string>{"Cancel", "Delete"}));
    EXPECT_EQ(d.actions[1].kind, kit::DialogContent::Action::Kind::kDestructiveFill);
    // Neither way out may send anything. This is checked for every count before Delete is pressed
    // below, after which the list is no longer empty.
    d.actions[0].run("");
    d.cancel();
    EXPECT_TRUE(fileOps().empty());
  }
  model_->isTrash.set(true);
  const auto d = dialogs::deleteForGood({dialogItem("/d/a")}, model_);
  d.actions[1].run("");
  ASSERT_EQ(fileOps().size(), 1u);
  EXPECT_EQ(fileOps()[0].kind(), cv1::FileOp::KIND_DELETE);
}

TEST_F(FilesDialogsTest, EmptyingTheTrashAsksOnTheHostsName) {
  const auto d = dialogs::emptyTrash(model_);
  EXPECT_EQ(d.title, "Empty the Trash on Box?");
  EXPECT_EQ(titles(d), (std::vector<std::string>{"Cancel", "Empty Trash"}));
  // Cancelled first, so the single operation counted at the end can only come from the Empty Trash
  // button.
  d.cancel();
  EXPECT_TRUE(fileOps().empty());
  d.actions[1].run("");
  EXPECT_EQ(fileOps().size(), 1u);
}

TEST_F(FilesDialogsTest, TheNameDialogTrimsSpacesAndTabsAndPassesTheRestOn) {
  const auto folder = dialogs::askName(NameQuestion::newFolder(), model_);
  EXPECT_EQ(folder.title, "New Folder");
  EXPECT_EQ(folder.kicker, "/d");
  ASSERT_TRUE(folder.field);
  EXPECT_EQ(folder.field->label, "Name");
  EXPECT_EQ(folder.field->initial, "untitled folder");
  EXPECT_EQ(titles(folder), (std::vector<std::string>{"Cancel", "Create"}));

  struct Case {
    std::string typed;
    std::string sent;  // empty: nothing sent
  };
  // One dialog serves all rows, since its action keeps nothing from an earlier press. The row with
  // line breaks shows that trimming takes spaces and tabs only: the final break stays.
  for (const Case& c : {Case{"untitled folder", "untitled folder"}, Case{"  notes\t", "notes"},
                        Case{"two\nlines\n", "two\nlines\n"}, Case{" \t  ", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.typed);
    // Counted before each press, because the operations of earlier rows are still in the list.
    const auto before = fileOps().size();
    folder.actions.back().run(c.typed);
    if (c.sent.empty()) {
      EXPECT_EQ(fileOps().size(), before);
      continue;
    }
    ASSERT_EQ(fileOps().size(), before + 1);
    EXPECT_EQ(fileOps().back().target(), c.sent);
    finish({});
  }

  // Renaming to the unchanged name still reaches the model.
  const auto rename = dialogs::askName(NameQuestion::rename(dialogItem("/d/a")), model_);
  EXPECT_EQ(rename.title, "Rename \u201Ca\u201D");
  EXPECT_EQ(rename.field->initial, "a");
  EXPECT_EQ(titles(rename), (std::vector<std::string>{"Cancel", "Rename"}));
  // Cancel is handed a name too and must ignore it.
  rename.actions[0].run("b");
  // The list may already hold the new folders made above, so the kind of its last entry tells
  // whether a rename was sent.
  EXPECT_TRUE(fileOps().empty() || fileOps().back().kind() != cv1::FileOp::KIND_RENAME);
  rename.actions.back().run("a");
  ASSERT_FALSE(fileOps().empty());
  EXPECT_EQ(fileOps().back().kind(), cv1::FileOp::KIND_RENAME);
  EXPECT_EQ(fileOps().back().target(), "a");

  // The part typed over: a file's stem, a folder's or a dot file's whole name.
  const struct {
    const char* path;
    bool folder;
    std::optional<std::size_t> selected;
  } parts[] = {{"/d/notes.txt", false, 5}, {"/d/backup.tar.gz", false, 10}, {"/d/.bashrc", false, std::nullopt},
               {"/d/Makefile", false, std::nullopt}, {"/d/site.d", true, std::nullopt}};
  // "site.d" has a dot at 4, yet no part is selected because it is a folder.
  for (const auto& p : parts)
    EXPECT_EQ(dialogs::askName(NameQuestion::rename(dialogItem(p.path, p.folder)), model_).field->selected, p.selected)
        << p.path;
}

}  // namespace
}  // namespace norvo::filebrowser
