/*
 * Turns a terminal's handle, the connect model and the command history into the texts and choices
 * the side panel shows. The functions keep no state between calls; what they share is one constant
 * table of segments and one host rule. That rule takes a terminal without a destination as this
 * computer, then looks for a saved host, and last falls back on what the terminal itself says of
 * its host. The info rows are put together from the smaller functions, so a change to the keeper's
 * text or the holder's test shows up there too.
 */
#include "desks/side_panel.h"

#include <algorithm>
#include <cstdio>

#include "attention/history_list.h"
#include "connect/snippet_views.h"
#include "session/start_message.h"

namespace norvo::desks {

namespace {

// raw is the form that JSON carries and parsing compares, so changing it makes stored values
// unreadable; title and glyph are for display.
struct SidePanelSegmentFacts {
  SidePanelSegment segment;
  std::string_view raw, title, glyph;
};

// The rows must stand in the order of the enumerators, since the lookup below uses the enum's
// value as the index. A swapped pair would still compile but give one segment the other's title.
constexpr std::array<SidePanelSegmentFacts, 3> kSidePanelSegmentFacts = {{
    {SidePanelSegment::kSnippets, "snippets", "Snippets", "{}"},
    {SidePanelSegment::kHistory, "history", "History", "\u21BA"},
    {SidePanelSegment::kInfo, "info", "Info", "i"},
}};

const SidePanelSegmentFacts& sidePanelFacts(SidePanelSegment segment) {
  return kSidePanelSegmentFacts[static_cast<std::size_t>(segment)];
}

// The saved host of an SSH destination, by the connect model's rule.
std::optional<hosts::SavedHost> sidePanelSavedHost(const session::TerminalHandle& terminal,
                                                   const connect::ConnectModel& connect) {
  // Guards the dereference below: a terminal without a destination has no host to look up.
  if (!terminal.destination()) return std::nullopt;
  return connect.host(*terminal.destination());
}

}  // namespace

std::string_view rawValue(SidePanelSegment segment) { return sidePanelFacts(segment).raw; }
std::string_view segmentTitle(SidePanelSegment segment) { return sidePanelFacts(segment).title; }
std::string_view segmentGlyph(SidePanelSegment segment) { return sidePanelFacts(segment).glyph; }

// The match is exact, without trimming or folding case: "history" is found, "History" and " info"
// are not.
std::optional<SidePanelSegment> sidePanelSegment(std::string_view raw) {
  for (const auto& facts : kSidePanelSegmentFacts)
    if (facts.raw == raw) return facts.segment;
  return std::nullopt;
}

base::Json segmentJson(SidePanelSegment segment) { return std::string(rawValue(segment)); }

base::Result<SidePanelSegment> segmentFromJson(const base::Json& json) {
  // The type is checked before the text is read as a string reference, so a number such as 1 comes
  // back as an error and does not throw.
  if (!json.is_string()) return std::unexpected(base::Error("a side panel segment must be a text"));
  const auto& text = json.get_ref<const std::string&>();
  if (auto segment = sidePanelSegment(text)) return *segment;
  return std::unexpected(base::Error("unknown side panel segment \"" + text + "\""));
}

// A null terminal is allowed and leaves the host list empty, as a shell without a destination
// does. For a host outside the book, bob on box.lan say, only "box.lan" is kept, not the user or
// port.
snippets::Snippet newPanelSnippet(const session::TerminalHandle* terminal, const connect::ConnectModel& connect) {
  snippets::Snippet fresh;
  fresh.id = hosts::Uuid::random();
  fresh.created = fresh.modified = snippets::now();
  fresh.pressReturn = true;
  if (terminal != nullptr && terminal->destination()) {
    if (auto saved = connect.host(*terminal->destination()))
      fresh.hosts = {snippets::SnippetHost::saved(saved->id)};
    else
      fresh.hosts = {snippets::SnippetHost::named(terminal->destination()->host())};
  }
  return fresh;
}

std::vector<snippets::Snippet> SnippetsSegment::shown(std::vector<snippets::Snippet> ofHost, std::string_view search) {
  return connect::shownSnippets(std::move(ofHost), search);
}

std::string SnippetsSegment::hostName(const session::TerminalHandle& terminal, const connect::ConnectModel& connect) {
  if (!terminal.destination()) return std::string(kThisComputer);
  if (auto saved = sidePanelSavedHost(terminal, connect)) return saved->title();
  return terminal.hostLabel();
}

// With group "release" and subtitle "make deploy" the line is "release · make deploy". If both are
// empty the result is empty, with no stray separator.
std::string SnippetsSegment::detailLine(const snippets::Snippet& snippet) {
  const std::string subtitle = snippet.subtitle();
  if (snippet.group.empty()) return subtitle;
  if (subtitle.empty()) return snippet.group;
  return snippet.group + " \u00B7 " + subtitle;
}

// The pointers refer to records inside `history`, so they must not outlive it or a change that
// moves its records. Walking backwards gives newest first because the history appends.
std::vector<const attention::CommandRecord*> HistorySegment::paneRecords(const attention::CommandHistory& history,
                                                                         const session::TerminalHandle& terminal) {
  const std::string key = attention::CommandHistory::paneKey(terminal);
  std::vector<const attention::CommandRecord*> out;
  const auto& records = history.records();
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->pane == key) out.push_back(&*it);
  return out;
}

// Names are compared exactly, so a login shell needs its own entry such as "-bash", while "bash-5"
// and "Zsh" count as programs. An empty name means there is nothing to show.
std::optional<std::string> HistorySegment::foregroundProgram(const session::TerminalHandle& terminal) {
  const std::string& program = terminal.info().program();
  if (program.empty() || std::ranges::find(kShellNames, program) != kShellNames.end()) return std::nullopt;
  return program;
}

HistorySegment::ProgramState HistorySegment::programState(const session::PaneAttention& attention) {
  // Acknowledging silences a blocked program but not unread output: unread with acked set is still
  // waiting.
  const bool blocked = attention.status.state() == "blocked" && !attention.acked;
  return attention.unread || blocked ? ProgramState::kWaiting : ProgramState::kRunning;
}

std::string_view HistorySegment::stateWord(ProgramState state) {
  return state == ProgramState::kWaiting ? "waiting" : "running";
}

HistorySegment::Mark HistorySegment::mark(const attention::CommandRecord& record) {
  // A shell that reports no exit status counts as a success.
  if (record.exitCode && *record.exitCode != 0) return {"\u2717", true};
  return {"\u2713", false};
}

std::string HistorySegment::timeText(const attention::CommandRecord& record,
                                     const std::function<std::string(attention::HistoryTime)>& shortTime) {
  // Tests whether a duration is present, not its size, so a command of 0 ms still shows its
  // duration.
  if (record.durationMs) return attention::durationText(*record.durationMs);
  return shortTime(record.finished);
}

std::string InfoSegment::keeperText(const session::TerminalHandle& terminal, const connect::ConnectModel& connect) {
  const bool kept = !terminal.keeperID().empty();
  if (!terminal.destination()) return kept ? "on " + std::string(kThisComputer) : std::string();
  // A remote shell without a keeper says so in words, whereas a local one gives an empty value.
  if (!kept) return "none \u00B7 a plain shell";
  if (auto saved = sidePanelSavedHost(terminal, connect)) return "on " + saved->title();
  return "on " + terminal.hostLabel();
}

bool InfoSegment::heldHere(const session::TerminalHandle& terminal) {
  // The keeper's id stays set while the link reconnects, so the state has to be checked as well.
  return !terminal.keeperID().empty() && std::holds_alternative<session::TerminalHandle::Running>(terminal.state());
}

std::vector<InfoRow> InfoSegment::rows(const session::TerminalHandle& terminal, const connect::ConnectModel& connect,
                                       std::string_view deviceName, std::string_view home) {
  const auto& info = terminal.info();
  // The reported folder goes before the handle's own, which is used when none was reported.
  const std::string& folder = !info.directory().empty() ? info.directory() : terminal.directory();
  // A remote folder is shortened against the far home: with /home/bob there, /home/bob/src becomes
  // ~/src, but /home/ann stays whole even if it is the home here.
  const std::string_view folderHome = terminal.isRemote() ? std::string_view(terminal.hostHome()) : home;
  return {
      {"Program", info.program()},
      {"Folder", folder.empty() ? std::string() : session::tildePath(folder, folderHome)},
      {"Branch", info.branch()},
      {"Keeper", keeperText(terminal, connect)},
      {"Held by", heldHere(terminal) ? std::string(deviceName) : std::string()},
      {"Resume", info.resume()},
  };
}

InfoSegment::PortButton InfoSegment::portButton(const session::TerminalHandle& terminal) {
  if (terminal.destination()) return PortButton::kForward;
  if (terminal.telnet()) return PortButton::kNone;
  return PortButton::kOpen;
}

}  // namespace norvo::desks
