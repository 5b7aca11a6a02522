// Shell-integration marks (OSC 133, and OSC 633 with its command-line mark
// E): one entry per shell that marks its prompts, typing, output and command
// ends, told apart by the shell's `aid`; marks on the lines where prompts
// and outputs begin; CommandFinished when a command ends.
#include "engine/term/detail/osc.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/handlers.h"
#include "engine/term/detail/utf8.h"

namespace norvo::term::detail {
namespace {

using Options = std::map<std::string_view, std::string_view>;

// The bytes percent-encoding keeps as they are in a replayed command line
// (besides ASCII letters and digits).
constexpr std::string_view kCommandUrlKeep = "-_.~$&+:=@";

// The views point into the argument given to parseMark, so a mark must not outlive that text.
// option() gives an empty view for a key that is missing as well as for one with an empty value;
// callers treat both as not given.
struct ParsedMark {
  std::string_view letter;
  Options options;
  std::vector<std::string_view> positional;

  std::string_view option(std::string_view key) const {
    const auto it = options.find(key);
    return it == options.end() ? std::string_view() : it->second;
  }
};

// Splits at ";": "D;7;aid=x" gives the letter "D", the positional "7" and the option aid = "x".
// The first field is the letter even when it holds a "=".
ParsedMark parseMark(std::string_view arg) {
  ParsedMark m;
  bool first = true;
  for (size_t start = 0;;) {
    const size_t semi = arg.find(';', start);
    // With no further ";" the length is huge and substr stops at the end of the text.
    const std::string_view field = arg.substr(start, semi - start);
    if (first) {
      m.letter = field;
      first = false;
    } else if (const size_t eq = field.find('='); eq != std::string_view::npos) {
      // Only the first "=" splits, so a value may contain more of them; a repeated key keeps its
      // last value.
      m.options.insert_or_assign(field.substr(0, eq), field.substr(eq + 1));
    } else {
      m.positional.push_back(field);
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return m;
}

// Time{} means the time is not known; commandEnd then reports no duration.
Time now(const Emulator& e) { return e.clock ? e.clock() : Time{}; }

// The newest entry of this shell; an empty aid finds nothing.
ShellEntry* findShell(Emulator& e, std::string_view aid) {
  if (aid.empty()) return nullptr;
  // Searched from the back, since nested shells are appended after the ones they run in.
  for (auto it = e.side.shells.rbegin(); it != e.side.shells.rend(); ++it)
    if (it->aid == aid) return &*it;
  return nullptr;
}

ShellEntry* newest(Emulator& e) { return e.side.shells.empty() ? nullptr : &e.side.shells.back(); }

// Drops the entries newer than `entry`: those shells have ended.
void dropNewer(Emulator& e, const ShellEntry& entry) {
  auto& shells = e.side.shells;
  // The index comes from the entry's address, so it must be an element of this vector. Erasing
  // behind it leaves references to it valid.
  shells.erase(shells.begin() + (&entry - shells.data()) + 1, shells.end());
}

ShellEntry& addShell(Emulator& e, std::string_view aid, Phase phase) {
  auto& shells = e.side.shells;
  ShellEntry s;
  s.aid = std::string(aid);
  s.phase = phase;
  shells.push_back(std::move(s));
  // Past the limit the oldest entry goes. Both the push and this erase can move elements, so
  // pointers taken before the call are stale and the result is read afterwards.
  if (shells.size() > kMaxCommands) shells.erase(shells.begin());
  return shells.back();
}

// Clears every member but the aid.
void resetShell(ShellEntry& s, Phase phase) {
  std::string aid = std::move(s.aid);
  s = ShellEntry{};
  s.aid = std::move(aid);
  s.phase = phase;
}

bool isSeparator(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xFFFD || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == ' ';
}

// A known aid means that shell is back in front, so shells started inside it are dropped.
// Otherwise a newest entry that runs no command is taken over, aid included. If the newest is
// running one, the prompt belongs to a shell inside that command and gets its own entry.
void promptStart(Emulator& e, std::string_view aid) {
  endActive(e);  // a shell that shows its prompt no longer works for an agent
  if (ShellEntry* found = findShell(e, aid)) {
    dropNewer(e, *found);
    resetShell(*found, kPhasePrompt);
  } else if (ShellEntry* last = newest(e); last != nullptr && last->phase != kPhaseOutput) {
    last->aid = std::string(aid);
    resetShell(*last, kPhasePrompt);
  } else {
    addShell(e, aid, kPhasePrompt);
  }
  if (e.alt) return;
  // With a remote directory set, the mark's directory stays empty instead of naming a local one.
  const std::string dir = e.remoteDirectory.empty() ? e.workingDirectory : std::string();
  markCursorLine(e, [&dir](Mark& m) {
    m.prompt = true;
    m.directory = dir;
  });
}

void inputStart(Emulator& e, std::string_view aid) {
  ShellEntry* s = findShell(e, aid);
  if (s == nullptr) s = newest(e);
  // While a command runs, an input mark is ignored, so it cannot disturb the entry's phase.
  if (s == nullptr || s->phase == kPhaseOutput) return;
  if (s->phase == kPhaseInput && s->continued) {
    s->continued = false;  // typing began at the first prompt
    return;
  }
  s->phase = kPhaseInput;
  s->hasInput = !e.alt;
  // Lines are counted from the first one ever scrolled off, so the position holds while the screen
  // moves: with 100 scrolled and the cursor on row 5 it is 105, which is row 2 once 103 have
  // scrolled.
  s->inputLine = e.scrolled + static_cast<uint64_t>(e.cy);
  s->inputCol = e.cx;
}

// The running command's line, from the first source that applies.
void takeCommand(Emulator& e, ShellEntry& s, const ParsedMark& m) {
  // The sources are exclusive: a cmdline_url that fails to decode leaves the command as it was,
  // without trying the next ones. Reading the typed text off the screen comes last.
  if (const auto url = m.option("cmdline_url"); !url.empty()) {
    if (auto decoded = percentDecode(url)) s.command = commandLine(*decoded);
  } else if (const auto line = m.option("cmdline"); !line.empty()) {
    s.command = commandLine(line);
  } else if (!s.given.empty()) {
    s.command = commandLine(s.given);
  } else if (s.hasInput && !e.alt) {
    s.command = commandLine(mainText(e, s.inputLine, s.inputCol, e.scrolled + static_cast<uint64_t>(e.cy), e.cx));
  }
}

// Unix milliseconds as a time. A count past the latest time a Time holds (a
// garbled field, or microseconds given for milliseconds) is held there: the
// command then ends before it began, with a duration of 0.
Time fromUnixMilliseconds(int64_t ms) {
  // Converting to a finer unit multiplies the count, which would overflow above this bound. Only
  // the top is held; outputStart passes counts above 0.
  constexpr int64_t kLatest = std::chrono::duration_cast<std::chrono::milliseconds>(Time::duration::max()).count();
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(std::min(ms, kLatest))));
}

void outputStart(Emulator& e, const ParsedMark& m) {
  const std::string_view aid = m.option("aid");
  ShellEntry* s = findShell(e, aid);
  if (s == nullptr) {
    ShellEntry* last = newest(e);
    // A new entry is made when there is none, or when the newest is busy and the mark names an
    // unknown aid, as from a shell inside the running command. Otherwise the newest is used and
    // keeps its own aid.
    s = last == nullptr || (last->phase == kPhaseOutput && !aid.empty()) ? &addShell(e, aid, kPhaseIdle) : last;
  }
  // A repeated mark keeps the first command and start time. A freshly added entry is idle and
  // passes.
  if (s->phase == kPhaseOutput) return;
  s->phase = kPhaseOutput;
  takeCommand(e, *s, m);
  s->started = now(e);
  // A start time in the mark replaces the clock's, so a replay written by commandSequences keeps
  // measuring from the real start. The first positive value wins.
  for (std::string_view key : {"tovrel_started", "norvo_started"}) {
    if (const auto ms = parseInteger(m.option(key)); ms && *ms > 0) {
      s->started = fromUnixMilliseconds(*ms);
      break;
    }
  }
  if (e.alt) return;
  markCursorLine(e, [&](Mark& mark) {
    mark.output = true;
    mark.outputColumn = e.cx;
    mark.command = s->command;
  });
}

void commandEnd(Emulator& e, std::string_view aid, int64_t status, bool known) {
  // Only a mark without an aid falls back to the newest entry; an unknown aid ends nothing.
  ShellEntry* s = aid.empty() ? newest(e) : findShell(e, aid);
  // Idle means the end was already handled, so a second end mark reports nothing.
  if (s == nullptr || s->phase == kPhaseIdle) return;
  if (s->phase != kPhaseOutput) {
    resetShell(*s, kPhaseIdle);  // a cancelled or empty line: nothing ran
    return;
  }
  dropNewer(e, *s);
  CommandEnd end{.column = e.cx, .exitCode = status, .hasExitCode = known};
  const Time t = now(e);
  if (t != Time{} && s->started != Time{}) {
    // Held at 0 when the start lies after the end, as with a clock set back.
    end.duration = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(t - s->started));
    end.hasDuration = true;
  }
  // Taken out before the reset, which clears it.
  std::string command = std::move(s->command);
  resetShell(*s, kPhaseIdle);
  if (!e.alt) markCursorLine(e, [&end](Mark& m) { m.end = end; });
  // Called last, with the entry already idle and the line marked, and with values that no longer
  // depend on the entry.
  if (e.onCommand)
    e.onCommand(CommandFinished{.command = std::move(command),
                                .column = end.column,
                                .exitCode = end.exitCode,
                                .hasExitCode = end.hasExitCode,
                                .duration = end.duration,
                                .hasDuration = end.hasDuration});
}

void shellMark(Emulator& e, std::string_view arg, bool vscode) {
  const ParsedMark m = parseMark(arg);
  if (m.letter.size() != 1) return;
  switch (m.letter[0]) {
    case 'A':
    case 'N':
    case 'P': {
      // A missing k reads as empty and counts as a primary prompt.
      const auto k = m.option("k");
      if (k == "s" || k == "r" || k == "c") {
        // A secondary, right or continuation prompt: typing goes on.
        if (ShellEntry* last = newest(e); last != nullptr && last->phase == kPhaseInput) last->continued = true;
        return;
      }
      promptStart(e, m.option("aid"));
      return;
    }
    case 'B':
      inputStart(e, m.option("aid"));
      return;
    case 'C':
      outputStart(e, m);
      return;
    case 'D': {
      // "D;7" gives status 7, known; a bare "D" or an unreadable number gives 0, not known.
      const auto status = m.positional.empty() ? std::nullopt : parseInteger(m.positional[0]);
      commandEnd(e, m.option("aid"), status.value_or(0), status.has_value());
      return;
    }
    case 'E':
      if (!vscode || m.positional.empty()) return;
      // Kept until the output mark, where takeCommand reads it. A new prompt resets the entry, so
      // the text has to arrive between the two.
      if (ShellEntry* last = newest(e)) last->given = vscodeUnescape(m.positional[0]);
      return;
    default:
      return;
  }
}

// Appends the text of one line's cells from..to (exclusive), trailing spaces removed.
void appendCells(const Emulator& e, const Line& l, int64_t from, int64_t to, std::string& out) {
  // Trimming stops here, so spaces already in out from earlier lines stay.
  const size_t start = out.size();
  to = std::min<int64_t>(to, static_cast<int64_t>(l.cells.size()));
  for (int64_t x = std::max<int64_t>(from, 0); x < to; ++x) {
    const Cell& c = l.cells[static_cast<size_t>(x)];
    // The second cell of a wide character adds nothing; its text came with the first.
    if ((c.flags & kCellWideTail) != 0) continue;
    if (c.isBlank())
      out.push_back(' ');
    else
      out += e.cellText(c);
  }
  size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out.resize(end);
}

}  // namespace

void osc133(Emulator& e, std::string_view arg, bool) { shellMark(e, arg, false); }
void osc633(Emulator& e, std::string_view arg, bool) { shellMark(e, arg, true); }

// Runs of separators become one space and those at either end vanish: "  a \n b " gives "a b". The
// limit counts characters, not bytes.
std::string commandLine(std::string_view text) {
  std::string out;
  size_t chars = 0;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = nextUtf8(text, i);
    if (isSeparator(c)) {
      // The space is only noted here and written before the next character, so none is left at the
      // end.
      gap = chars > 0;
      continue;
    }
    const size_t need = gap ? 2 : 1;
    // The pending space counts too: with a limit of 4, "ab cd" stops at "ab c".
    if (chars + need > kMaxCommandLine) break;
    if (gap) out.push_back(' ');
    appendUtf8(out, c);
    chars += need;
    gap = false;
  }
  return out;
}

std::string vscodeUnescape(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The doubled backslash is tested first, so in "\\\\x3b" the second one does not start a hex
    // escape. An incomplete escape is copied as it stands.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
               hex(text[i + 3]) >= 0) {
      // For "\\x3b" this is 3 << 4 | 11 = 59, a ";".
      out.push_back(static_cast<char>(hex(text[i + 2]) << 4 | hex(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Line numbers are those of inputLine; toLine is included, toCol is not. A reversed range or one
// over kMaxCommandSpan gives an empty text.
std::string mainText(const Emulator& e, uint64_t fromLine, int64_t fromCol, uint64_t toLine, int64_t toCol) {
  if (toLine < fromLine || toLine - fromLine > kMaxCommandSpan) return {};
  const uint64_t histStart = e.scrolled - static_cast<uint64_t>(e.hist.count());
  std::string out;
  Line kept;
  for (uint64_t n = fromLine; n <= toLine; ++n) {
    const Line* l = nullptr;
    if (n >= e.scrolled) {
      if (n - e.scrolled < static_cast<uint64_t>(e.rows)) l = e.mainLines[static_cast<size_t>(n - e.scrolled)].get();
    } else if (n >= histStart) {
      e.hist.read(static_cast<int64_t>(n - histStart), kept);
      l = &kept;
    }
    // Lines that have left the history, or lie below the screen, are skipped.
    if (l == nullptr) continue;
    const auto width = static_cast<int64_t>(l->cells.size());
    const int64_t to = n == toLine && toCol < width ? toCol : width;
    appendCells(e, *l, n == fromLine ? fromCol : 0, to, out);
    // A wrapped line runs on into the next without a break.
    if (n != toLine && !l->wrapped) out.push_back('\n');
  }
  return out;
}

// Writes the running commands oldest first, so that replaying them through outputStart stacks
// shells with different aids in the same order.
void commandSequences(const Emulator& e, std::string& out) {
  for (const ShellEntry& s : e.side.shells) {
    if (s.phase != kPhaseOutput) continue;
    out += "\x1b]133;C";
    if (!s.aid.empty()) out += ";aid=" + s.aid;
    // Encoded so that a ";" or control byte in the command cannot end the field or the sequence.
    if (!s.command.empty()) out += ";cmdline_url=" + percentEncode(s.command, kCommandUrlKeep);
    if (s.started != Time{})
      out += ";tovrel_started=" +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.started.time_since_epoch()).count());
    out += '\x07';
  }
}

}  // namespace norvo::term::detail
