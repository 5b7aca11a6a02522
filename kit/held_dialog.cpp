/*
 * Builds the dialog for an unreadable file from the texts in `HeldFile`, and ties both answers to
 * the life of their owner. `cancel` keeps its default, so dismissing the dialog runs neither.
 */
#include "kit/held_dialog.h"

namespace norvo::kit {

DialogContent heldFileDialog(const HeldFile& file, std::weak_ptr<void> owner, std::function<void()> startAfresh,
                             std::function<void()> readAgain) {
  // Only a weak reference is captured, so an open dialog does not keep the owner alive. An empty
  // `owner` counts as expired, and then neither answer does anything.
  auto whileOwned = [owner](std::function<void()> run) {
    return [owner, run = std::move(run)](const std::string&) {
      if (!owner.expired()) run();
    };
  };
  DialogContent content(DialogContent::Glyph{"!", DialogContent::Tone::kError}, file.title);
  content.paragraphs = {file.path + " could not be read. Nothing is written to it until you choose; your changes "
                                    "are kept while the app runs."};
  if (!file.copyPath.empty()) content.paragraphs.push_back("Its bytes are kept in " + file.copyPath + ".");
  content.paragraphs.push_back("Mend the file and read it again, which takes its " + file.what +
                               " in place of any changes since; or start with " + file.startsWith +
                               " and the changes since, and write them.");
  // The order matters: the last action is the default, so that place goes to the one that discards
  // nothing by itself.
  content.actions = {
      {file.startTitle, DialogContent::Action::Kind::kDestructiveText, whileOwned(std::move(startAfresh))},
      {"Read Again", DialogContent::Action::Kind::kPrimary, whileOwned(std::move(readAgain))},
  };
  return content;
}

}  // namespace norvo::kit
