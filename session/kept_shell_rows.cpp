#include "session/kept_shell_rows.h"

#include <array>
#include <filesystem>

#include "kit/text.h"
#include "session/start_message.h"

namespace norvo::session {

std::string keptShellName(const tv1::KeptTerminal& kept) {
  if (!kept.program().empty()) return kept.program();
  if (!kept.title().empty()) return kept.title();
  std::filesystem::path folder(kept.working_directory());
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.filename().string();
}

std::string keptShellDetails(const tv1::KeptTerminal& kept, std::string_view home, TimePoint now) {
  std::string out = tildePath(kept.working_directory(), home);
  if (kept.started() > 0) {
    if (!out.empty()) out += " \u00b7 ";
    out += kit::elapsedText(TimePoint(std::chrono::seconds(kept.started())), now);
  }
  return out;
}

std::string keptHolderText(const tv1::KeptTerminal& kept, bool heldHere, std::string_view holderName) {
  if (kept.exited()) return kept.exit_signal().empty() ? "exit " + std::to_string(kept.exit_code()) : kept.exit_signal();
  if (heldHere) return "open here";
  if (kept.attached() && !kept.held_by().empty()) return "in " + std::string(holderName);
  // Shorter than the running shells' plain-shell names: the sheet says
  // nothing of dash, ksh or tcsh.
  static constexpr std::array<std::string_view, 6> kAtPrompt = {"bash", "zsh", "fish", "sh", "-bash", "-zsh"};
  for (std::string_view name : kAtPrompt)
    if (kept.program() == name) return "at prompt";
  return {};
}

}  // namespace norvo::session
