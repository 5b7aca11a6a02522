/*
 * Builds the content of each dialog from a question and the pane's model, and stores the answer in
 * its buttons. The builders read the model at once, for display paths or the host's name, so it
 * must not be null. The closures then keep what they need by copy, with a weak reference to the
 * model; a press locks that reference first and does nothing when the model is gone. Typed names
 * pass through NameQuestion::apply, which trims them before the model sees them.
 */
#include "filebrowser/files_dialogs.h"

#include <utility>

#include "base/byte_names.h"
#include "hosts/text.h"

namespace norvo::filebrowser {

namespace {

using Action = kit::DialogContent::Action;
using Glyph = kit::DialogContent::Glyph;
using Tone = kit::DialogContent::Tone;

constexpr std::string_view kOpenQuote = "\u201C";
constexpr std::string_view kCloseQuote = "\u201D";

// Titles get the result of base::shownBytes, not the raw name; askName's text field takes the raw
// name instead.
std::string curlyQuoted(std::string_view text) {
  return std::string(kOpenQuote) + base::shownBytes(text) + std::string(kCloseQuote);
}

// The last component of a folder's path; "/" for the root.
std::string clashFolderName(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // For "/home/me/" the loop leaves "/home/me", the last slash is at 5 and the answer is "me". The
  // root keeps its one slash, nothing follows it, and the empty rest becomes "/".
  const auto slash = folder.rfind('/');
  std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  return last.empty() ? std::string("/") : std::string(last);
}

// Changes an ASCII first letter only, whatever the locale: "copying" becomes "Copying". Empty text
// or another first byte stays as it is.
std::string clashCapitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The typed text handed to the action is dropped. The lock is held throughout `effect`, so the
// model lives until the call returns even if the pane lets go of it meanwhile.
Action dialogAction(std::string title, Action::Kind kind, std::function<void(FilesModel&)> effect,
            std::weak_ptr<FilesModel> weak) {
  return Action{std::move(title), kind, [effect = std::move(effect), weak = std::move(weak)](const std::string&) {
                  if (auto model = weak.lock()) effect(*model);
                }};
}

// Holds an empty lambda rather than an empty std::function, which would throw when called.
Action dialogCancel() {
  return Action{"Cancel", Action::Kind::kSecondary, [](const std::string&) {}};
}

}  // namespace

std::string summaryLine(const FileItem& item, const FileTexts& texts) {
  std::string size = item.folder ? std::string("Folder") : texts.byteCount(item.size);
  return size + " \u00B7 " + texts.dateTime(item.modified);
}

void NameQuestion::apply(std::string_view text, FilesModel& model) const {
  const std::string name(hosts::trimSpacesAndTabs(text));
  // Blank input ends here. An unchanged name is not filtered out: renaming "a" to "a" is still
  // passed on.
  if (name.empty()) return;
  if (renaming) {
    model.rename(*renaming, name);
  } else {
    model.newFolder(name);
  }
}

namespace dialogs {

kit::DialogContent nameTaken(const NameTakenQuestion& question, const std::shared_ptr<FilesModel>& model,
                             const FileTexts& texts) {
  using Choice = cv1::AnswerNameTaken::Choice;
  std::weak_ptr<FilesModel> weak = model;
  kit::DialogContent d(Glyph{"?", Tone::kNeutral},
                       curlyQuoted(question.existing.name) + " is already in " + curlyQuoted(clashFolderName(question.folder)));
  d.kicker = model->displayPath(question.folder);
  d.paragraphs = {"Replace it with the one you're " + question.doing +
                  "? The one there goes to the Trash, so this can be undone."};
  d.details = {{"There now", summaryLine(question.existing, texts), false},
               {clashCapitalised(question.doing), summaryLine(question.incoming, texts), false}};
  std::shared_ptr<kit::DialogContent::CheckBox> box;
  // With no more clashes to come there is no check box, and the null `box` reads as "not for all".
  // Otherwise dialog and closures share one box through the pointer, so a later tick is seen even
  // after the content was copied or moved.
  if (question.remaining >= 1) {
    d.check = kit::DialogContent::Check{"Apply to All (" + std::to_string(question.remaining) + " more)"};
    box = d.check->box;
  }
  // Each button reads the box when it is pressed, not when it was made.
  const auto answer = [question, box](Choice choice) {
    return [question, box, choice](FilesModel& m) { m.answerNameTaken(question, choice, box && box->on); };
  };
  d.actions = {dialogAction("Stop", Action::Kind::kSecondary, answer(cv1::AnswerNameTaken::CHOICE_STOP), weak),
               dialogAction("Skip", Action::Kind::kSecondary, answer(cv1::AnswerNameTaken::CHOICE_SKIP), weak),
               dialogAction("Keep Both", Action::Kind::kSecondary, answer(cv1::AnswerNameTaken::CHOICE_KEEP_BOTH), weak),
               dialogAction("Replace", Action::Kind::kPrimary, answer(cv1::AnswerNameTaken::CHOICE_REPLACE), weak)};
  // Sends the same choice as the Stop button but leaves the box unread: with the box ticked, Stop
  // answers for all and this for the one clash.
  d.cancel = [question, weak] {
    if (auto m = weak.lock()) m->answerNameTaken(question, cv1::AnswerNameTaken::CHOICE_STOP, false);
  };
  return d;
}

kit::DialogContent deleteForGood(const std::vector<FileItem>& items, const std::shared_ptr<FilesModel>& model) {
  const std::string subject =
      items.size() == 1 ? curlyQuoted(items.front().name) : "these " + std::to_string(items.size()) + " items";
  kit::DialogContent d(Glyph{"!", Tone::kError}, "Delete " + subject + " immediately?");
  d.paragraphs = {"It is deleted for good from " + model->hostName() + ". This cannot be undone."};
  // The items are captured by value, so a selection that changes while the dialog is open does not
  // alter what Delete removes.
  d.actions = {dialogCancel(), dialogAction("Delete", Action::Kind::kDestructiveFill,
                                  [items](FilesModel& m) { m.deleteForGood(items); }, model)};
  return d;
}

kit::DialogContent emptyTrash(const std::shared_ptr<FilesModel>& model) {
  kit::DialogContent d(Glyph{"!", Tone::kError}, "Empty the Trash on " + model->hostName() + "?");
  d.actions = {dialogCancel(),
               dialogAction("Empty Trash", Action::Kind::kDestructiveFill, [](FilesModel& m) { m.emptyTrash(); }, model)};
  return d;
}

kit::DialogContent askName(const NameQuestion& question, const std::shared_ptr<FilesModel>& model) {
  const bool renaming = question.renaming.has_value();
  kit::DialogContent d(Glyph{renaming ? "Aa" : "+", Tone::kTint},
                       renaming ? "Rename " + curlyQuoted(question.renaming->name) : std::string("New Folder"));
  d.kicker = model->displayPath(model->path());
  kit::DialogContent::Field field;
  field.label = "Name";
  // The raw name, without the quoting used in the title, because the field's text goes back to the
  // model as the new name.
  field.initial = renaming ? question.renaming->name : std::string(kUntitledFolder);
  // A file's new name is typed over its stem, as in any file manager: the
  // extension stays unless the user selects it too.
  if (renaming && !question.renaming->folder) {
    const std::string& name = question.renaming->name;
    // "backup.tar.gz" has its last dot at byte 10, so "backup.tar" is typed over. ".bashrc" has it
    // at 0 and "Makefile" has none; both leave `selected` unset.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) field.selected = dot;
  }
  d.field = std::move(field);
  std::weak_ptr<FilesModel> weak = model;
  // Made by hand because dialogAction() drops the typed text, which apply() needs.
  d.actions = {dialogCancel(), Action{renaming ? "Rename" : "Create", Action::Kind::kPrimary,
                                    [question, weak](const std::string& text) {
                                      if (auto m = weak.lock()) question.apply(text, *m);
                                    }}};
  return d;
}

}  // namespace dialogs

}  // namespace norvo::filebrowser
