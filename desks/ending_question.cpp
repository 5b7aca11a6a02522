#include "desks/ending_question.h"

#include <algorithm>

namespace norvo::desks {
namespace {

// At most this many programs are named; the rest are counted.
constexpr std::size_t kNamed = 3;

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

// "“vim”", "“vim” and “top”", "“vim”, “top” and “less”", "“vim”, “top”, “less” and 2 more".
std::string namesText(const std::vector<std::string>& names) {
  const std::size_t named = std::min(names.size(), kNamed);
  std::string text;
  for (std::size_t i = 0; i < named; ++i) {
    const bool last = i + 1 == named && names.size() <= kNamed;
    text += (i == 0 ? "" : last ? " and " : ", ") + quoted(names[i]);
  }
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

}  // namespace

kit::DialogContent endingQuestion(const std::vector<std::string>& programs, std::function<void(bool)> end) {
  // One name for each program, however many shells run it.
  std::vector<std::string> names;
  for (const auto& program : programs)
    if (std::find(names.begin(), names.end(), program) == names.end()) names.push_back(program);
  const bool one = programs.size() == 1;
  const std::string where = one                ? " still runs in this shell"
                            : names.size() == 1 ? " still runs in " + std::to_string(programs.size()) + " shells"
                                                : " still run in these shells";
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "End " + namesText(names) + "?");
  content.paragraphs = {namesText(names) + where + (one ? ". Closing ends it" : ". Closing ends them") +
                        ", and whatever " + (one ? "it has" : "they have") + " not saved is lost."};
  content.check = kit::DialogContent::Check{"Don't ask again"};
  auto box = content.check->box;
  content.actions = {{"Cancel", kit::DialogContent::Action::Kind::kSecondary, [](const std::string&) {}},
                     {"End", kit::DialogContent::Action::Kind::kDestructiveFill,
                      [box, end = std::move(end)](const std::string&) { end(box->on); }}};
  return content;
}

}  // namespace norvo::desks
