#include "kit/held_dialog.h"

namespace norvo::kit {

DialogContent heldFileDialog(const HeldFile& file, std::function<void()> startAfresh, std::function<void()> readAgain) {
  DialogContent content(DialogContent::Glyph{"!", DialogContent::Tone::kError}, file.title);
  content.paragraphs = {file.path + " could not be read. Nothing is written to it until you choose; your changes "
                                    "are kept while the app runs."};
  if (!file.copyPath.empty()) content.paragraphs.push_back("Its bytes are kept in " + file.copyPath + ".");
  content.paragraphs.push_back("Mend the file and read it again, which takes its " + file.what +
                               " in place of any changes since; or start with " + file.startsWith +
                               " and the changes since, and write them.");
  content.actions = {
      {file.startTitle, DialogContent::Action::Kind::kDestructiveText,
       [run = std::move(startAfresh)](const std::string&) { run(); }},
      {"Read Again", DialogContent::Action::Kind::kPrimary, [run = std::move(readAgain)](const std::string&) { run(); }},
  };
  return content;
}

}  // namespace norvo::kit
