/*
 * Decides which kept shells make the list, what each is called, which screen lines it previews and
 * how alike ones are told apart. keptAcrossListings settles on one record for a shell that several
 * listings report. numberAlike groups shells by likeKey and writes the number that title reads, so
 * a title shows no number until it has run. The functions work on their arguments and share no
 * changing state.
 */
#include "session/running_shells.h"

#include <algorithm>
#include <unordered_map>

namespace norvo::session {
namespace {

constexpr std::string_view kKeeperProgram = "tovrel-keeper";

// The length of the white space (tab, line end or a space separator) that
// ends `text` at `end`, in bytes; 0 when none does.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
  // Guards the read of text[end - 1] below.
  if (end == 0) return 0;
  const char last = text[end - 1];
  if (last == ' ' || last == '\t' || last == '\n' || last == '\r') return 1;
  // The space separators beyond ASCII, by their UTF-8 forms.
  static constexpr std::string_view kSeparators[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u202f", "\u205f", "\u3000"};
  for (std::string_view s : kSeparators)
    if (text.substr(0, end).ends_with(s)) return s.size();
  return 0;
}

// Each step drops one whole separator, so a character of several bytes is never split. "ls", a
// space and a no-break space are 5 bytes: end goes 5, 3, 2 and stops at the s.
std::string trailingSpaceCut(std::string text) {
  std::size_t end = text.size();
  for (std::size_t n; (n = spaceBefore(text, end)) > 0;) end -= n;
  text.resize(end);
  return text;
}

// Empty text counts as blank too.
bool blank(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t n; (n = spaceBefore(text, end)) > 0;) end -= n;
  return end == 0;
}

}  // namespace

const std::set<std::string, std::less<>>& genericShellNames() {
  static const std::set<std::string, std::less<>> names = {"bash", "zsh", "fish", "sh", "dash",
                                                            "ksh",  "tcsh", "-bash", "-zsh"};
  return names;
}

std::string RunningShell::title() const {
  // The first of an alike group has number 1 and shows its bare name, the second shows "vim · 2".
  return number < 2 ? name : name + " \u00b7 " + std::to_string(number);
}

bool RunningShell::canWatch() const { return !std::holds_alternative<Ended>(state) && !handle && kept.has_value(); }

std::string RunningShell::likeKey() const {
  // Plain shells share an empty name in the key, so bash and zsh in one folder of one host are
  // alike and get titles such as "bash" and "zsh · 2".
  const bool plain = name == "shell" || genericShellNames().contains(name);
  return host + "\n" + (plain ? std::string() : name) + "\n" + folder;
}

std::map<std::string, hosts::KeepChoice> RunningShells::keptChoices(
    const std::map<std::string, hosts::KeepChoice>& choices) {
  std::map<std::string, hosts::KeepChoice> out;
  for (const auto& [key, choice] : choices)
    if (choice.keep) out.emplace(key, choice);
  return out;
}

std::vector<std::pair<std::string, tv1::KeptTerminal>> RunningShells::keptAcrossListings(
    std::vector<Listing> listings, const std::set<std::string, std::less<>>& leaveOut) {
  // This order decides which listing claims a shell first below, and also the order of the result.
  // The key as last test makes it independent of the order the listings came in.
  std::stable_sort(listings.begin(), listings.end(), [](const Listing& a, const Listing& b) {
    if (a.here != b.here) return a.here;
    if (a.saved != b.saved) return a.saved;
    return a.key < b.key;
  });
  // The boot marker tells apart equal keeper ids on different machines, while one machine listed
  // under two destinations gives the same identity twice.
  auto identity = [](const tv1::KeptTerminal& kept, const Listing& listing) {
    return kept.keeper_id() + "@" + listing.boot;
  };

  // Which listing each shell belongs to.
  std::unordered_map<std::string, std::size_t> chosen;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    for (const auto& kept : listings[i].kept) {
      if (leaveOut.contains(kept.keeper_id())) continue;
      auto [it, fresh] = chosen.try_emplace(identity(kept, listings[i]), i);
      if (fresh) continue;
      const Listing& earlier = listings[it->second];
      // An empty origin must be caught here: otherwise it would equal the empty hostID of a place
      // without a saved host, and the shell would move there.
      const bool keep = earlier.here || kept.origin().empty() || kept.origin() == earlier.hostID;
      // With listings of hosts a and b and a shell of origin b, a claims it first and b then takes
      // it over. From then on the origin matches the owner, so no later listing can take it.
      if (!keep && kept.origin() == listings[i].hostID) it->second = i;
    }
  }

  std::vector<std::pair<std::string, tv1::KeptTerminal>> out;
  // A second pass is needed because the owner of a shell is known only after all listings were
  // seen. A shell appears where its first listing stands, though its key and record come from the
  // owner.
  std::set<std::string> emitted;
  for (const Listing& listing : listings) {
    for (const auto& kept : listing.kept) {
      if (leaveOut.contains(kept.keeper_id())) continue;
      const std::string id = identity(kept, listing);
      if (!emitted.insert(id).second) continue;
      // The lookup cannot fail, as the first pass went through the same shells with the same
      // leaveOut test.
      const Listing& owner = listings[chosen.at(id)];
      auto own = std::find_if(owner.kept.begin(), owner.kept.end(),
                              [&](const tv1::KeptTerminal& k) { return k.keeper_id() == kept.keeper_id(); });
      out.emplace_back(owner.key, own == owner.kept.end() ? kept : *own);
    }
  }
  return out;
}

bool RunningShells::isTakenOver(const TerminalHandle& handle) {
  const auto* lost = std::get_if<TerminalHandle::Lost>(&handle.state());
  return !handle.keeperID().empty() && !handle.gone() && lost != nullptr && lost->takenOver;
}

std::string RunningShells::shownName(std::string_view preferred, std::string_view fallback) {
  if (preferred.empty()) return std::string(fallback);
  // The keeper's own name says nothing about the shell, so the fallback replaces it; with an empty
  // fallback the keeper's name is still better than no text.
  if (preferred != kKeeperProgram) return std::string(preferred);
  return std::string(fallback.empty() ? kKeeperProgram : fallback);
}

std::vector<std::string> RunningShells::previewLines(const std::vector<terminalkit::TerminalLine>& screen,
                                                     std::size_t limit) {
  std::vector<std::string> out;
  // Walks up from the bottom and stops once limit lines are taken, so the rest of the screen is
  // not read.
  for (auto line = screen.rbegin(); line != screen.rend() && out.size() < limit; ++line) {
    std::string text;
    for (const auto& run : line->runs) text += run.text;
    // Blank lines are skipped only until the first line with text. Those above it stay and count
    // towards the limit: "a", "", "b", "" with limit 2 gives "", "b".
    if (out.empty() && blank(text)) continue;
    out.push_back(trailingSpaceCut(std::move(text)));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Shells that tie on both flags fall back to the id, so the order does not shift between rebuilds
// of the list.
bool RunningShells::before(const RunningShell& a, const RunningShell& b) {
  const bool openA = a.handle != nullptr, openB = b.handle != nullptr;
  if (openA != openB) return openA;
  const bool waitingA = std::holds_alternative<RunningShell::Waiting>(a.state);
  const bool waitingB = std::holds_alternative<RunningShell::Waiting>(b.state);
  if (waitingA != waitingB) return waitingA;
  return a.id < b.id;
}

void RunningShells::numberAlike(std::vector<RunningShell>& shells) {
  // The pointers refer into the caller's vector, which must not grow or be reordered while they
  // are in use.
  std::map<std::string, std::vector<RunningShell*>> groups;
  for (auto& shell : shells) groups[shell.likeKey()].push_back(&shell);
  for (auto& [key, members] : groups) {
    // A shell with no match keeps the number it came with.
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (std::size_t i = 0; i < members.size(); ++i) members[i]->number = static_cast<int>(i + 1);
  }
}

std::map<std::string, RunningShell> RunningShells::byID(const std::vector<RunningShell>& shells) {
  std::map<std::string, RunningShell> out;
  for (const auto& shell : shells) out.try_emplace(shell.id, shell);
  return out;
}

}  // namespace norvo::session
