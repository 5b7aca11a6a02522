// The `page` command line: its own small option reader (CLI11's rules are
// not these: a dashed word that names no option is a word, so "-5" and
// "--foo" reach the command), the table of commands and the usage text.
#include "engine/host/pages/agents.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/quote.h"

namespace norvo::pages {
namespace {

using base::Json;

// Names stand here without dashes. Options are read before the command is looked up, so a name
// added here is taken as an option by all commands and no longer reaches any of them as a word.
constexpr std::string_view kValueOptions[] = {"port", "selector", "text", "into", "on", "out",
                                              "dx",   "dy",       "url",  "timeout", "name", "max"};
constexpr std::string_view kSwitches[] = {"i", "interactive", "double", "gone", "clear"};

template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The code kUsageError is what makes `command` print the usage text and return 2; an error without
// it prints only its message and returns 1.
std::unexpected<base::Error> usage(std::string text) { return std::unexpected(base::Error(std::move(text), kUsageError)); }

// "e12" is a ref; "e", "em" and "e1x" are not, and targetOf then takes them as CSS selectors.
bool isRef(std::string_view word) {
  if (word.size() < 2 || word[0] != 'e') return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The view points into `o.values`, so it must not outlive the options or a change to that entry.
std::optional<std::string_view> valueOf(const Options& o, std::string_view name) {
  auto it = o.values.find(name);
  if (it == o.values.end()) return std::nullopt;
  return it->second;
}

// A missing word and an empty one look alike to the readers, which refuse or skip both with one
// test.
std::string_view word(const Options& o, std::size_t i) { return i < o.words.size() ? o.words[i] : std::string_view(); }

// A whole decimal number, with an optional minus sign.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The check of `end` refuses trailing characters, as in "12px", and a number too large for 64
  // bits fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Seconds written as digits with an optional fraction, above 0 and at most
// 30, in whole milliseconds (fractions of one cut). Done on the digits, so
// that 2.3 is 2300 and not what a double makes of it.
std::optional<std::int64_t> timeoutMs(std::string_view text) {
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  // One side of the dot may be empty, so ".5" and "5." pass while "." and "" do not. The limit of
  // three whole digits keeps the arithmetic below far from overflow, whatever the length of the
  // input.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) || whole.size() > 3) return std::nullopt;
  std::int64_t ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  // Missing digits count as zero and those after the third are dropped: "2.3" is 2000 + 300 =
  // 2300, and "1.2345" is 1000 + 200 + 30 + 4 = 1234.
  for (std::size_t i = 0, scale = 100; i < 3; ++i, scale /= 10)
    if (i < fraction.size()) ms += (fraction[i] - '0') * static_cast<std::int64_t>(scale);
  // Both limits look at the digits as well as at `ms`, since the cut hides small fractions:
  // "0.0004" is above 0 though its `ms` is 0, and "30.0004" is over 30 though its `ms` is 30000.
  // "30.000" still passes.
  const bool above0 = ms > 0 || fraction.find_first_not_of('0') != std::string_view::npos;
  const bool upTo30 = ms < 30000 || (ms == 30000 && fraction.find_first_not_of('0') == std::string_view::npos);
  if (!above0 || !upTo30) return std::nullopt;
  return ms;
}

// Without a target the key is left out of the request altogether, not sent as null.
void setTarget(Json& args, const std::optional<Json>& t) {
  if (t) args["target"] = *t;
}

// Each command's row: what it reads of the options and puts in the request.
using Reader = base::Status (*)(Parsed& p, const Options& o, const ReadInput& input);

base::Status readNothing(Parsed&, const Options&, const ReadInput&) { return {}; }

base::Status readAddress(Parsed& p, const Options& o, const ReadInput&) {
  if (word(o, 0).empty()) return usage(p.command + " needs an address");
  p.args["url"] = word(o, 0);
  return {};
}

base::Status readSnapshot(Parsed& p, const Options& o, const ReadInput&) {
  if (o.switches.contains("i") || o.switches.contains("interactive")) p.args["interactive"] = true;
  if (auto s = valueOf(o, "selector")) p.args["selector"] = *s;
  if (auto m = valueOf(o, "max")) {
    auto n = wholeNumber(*m);
    // Zero and negative counts are refused here, before anything is asked of the page.
    if (!n || *n < 1) return usage("--max takes a number of characters");
    p.args["maxChars"] = *n;
  }
  return {};
}

// click, hover, focus, check and uncheck: an element, always.
base::Status readElement(Parsed& p, const Options& o, const ReadInput&) {
  auto t = target(word(o, 0), o);
  if (!t) return usage(p.command + " needs a target: a ref (e12), a CSS selector or --text");
  p.args["target"] = *t;
  // A double click travels as a command of its own. The rename can happen here because parse has
  // already matched the row; "dblclick" typed by the user has no row and is a usage error.
  if (p.command == "click" && o.switches.contains("double")) p.command = "dblclick";
  return {};
}

base::Status readFill(Parsed& p, const Options& o, const ReadInput&) {
  std::optional<Json> t;
  std::string_view text;
  // With --text the target is named already, so the one word is the new content: `fill --text
  // Email joe` puts "joe" in the element that says "Email". Without it the words are target and
  // content, as in `fill e12 joe`. Any other number of words leaves `t` empty and is refused.
  if (auto named = valueOf(o, "text"); named && o.words.size() == 1) {
    t = Json{{"text", *named}};
    text = o.words[0];
  } else if (!named && o.words.size() == 2) {
    t = target(o.words[0], o);
    text = o.words[1];
  }
  if (!t) return usage("fill needs a target and the text to put in it");
  p.args["target"] = *t;
  p.args["text"] = text;
  return {};
}

base::Status readType(Parsed& p, const Options& o, const ReadInput&) {
  // Exactly one word is accepted, so a phrase the shell split for want of quotes is refused, not
  // typed in part.
  if (o.words.size() != 1) return usage("type needs the text to type, as one argument");
  p.args["text"] = o.words[0];
  // The value goes straight to targetOf, so --into takes a ref or a selector and --text plays no
  // part.
  if (auto into = valueOf(o, "into")) p.args["target"] = targetOf(*into);
  return {};
}

base::Status readPress(Parsed& p, const Options& o, const ReadInput&) {
  if (o.words.size() != 1) return usage("press needs one key (Enter, Tab, Meta+a…)");
  p.args["key"] = o.words[0];
  if (auto on = valueOf(o, "on")) p.args["target"] = targetOf(*on);
  return {};
}

base::Status readSelect(Parsed& p, const Options& o, const ReadInput&) {
  auto t = o.words.size() >= 2 ? target(o.words[0], o) : std::nullopt;
  if (!t) return usage("select needs a target and the values to choose");
  p.args["target"] = *t;
  p.args["values"] = std::vector<std::string>(o.words.begin() + 1, o.words.end());
  return {};
}

base::Status readScroll(Parsed& p, const Options& o, const ReadInput&) {
  // The target is optional here, so its absence is no error, unlike in readElement.
  setTarget(p.args, target(word(o, 0), o));
  for (const char* axis : {"dx", "dy"}) {
    auto v = valueOf(o, axis);
    if (!v) continue;
    // A negative distance works as `--dy -300`, since readOptions takes the argument after a value
    // option as it stands.
    auto n = wholeNumber(*v);
    if (!n) return usage(fmt::format("--{} takes a number of pixels", axis));
    p.args[axis] = *n;
  }
  return {};
}

base::Status readWait(Parsed& p, const Options& o, const ReadInput&) {
  for (const char* key : {"text", "selector", "url"})
    if (auto v = valueOf(o, key)) p.args[key] = *v;
  // This test must come before "gone" and "timeoutMs" are added: after them, a bare `wait --gone`
  // would leave `args` filled and pass with nothing to wait for.
  if (p.args.empty()) return usage("wait needs --text, --selector or --url");
  if (o.switches.contains("gone")) p.args["gone"] = true;
  if (auto t = valueOf(o, "timeout")) {
    auto ms = timeoutMs(*t);
    if (!ms) return usage("--timeout takes seconds, at most 30");
    p.args["timeoutMs"] = *ms;
  }
  return {};
}

base::Status readGet(Parsed& p, const Options& o, const ReadInput&) {
  static constexpr std::string_view kWhat[] = {"text", "html", "value", "attr", "count", "box", "title", "url"};
  const std::string_view what = word(o, 0);
  if (!among(kWhat, what)) return usage("get takes text, html, value, attr, count, box, title or url");
  p.args["what"] = what;
  if (what == "count") {
    // Counting takes a CSS selector only, with --selector preferred to the second word. It returns
    // before `target` is reached, so a word like e12 is sent as a selector here, not as a ref.
    auto selector = valueOf(o, "selector").value_or(word(o, 1));
    if (selector.empty()) return usage("get count needs a CSS selector");
    p.args["selector"] = selector;
    return {};
  }
  // Only attr requires --name; for the other kinds it is passed on if given.
  if (what == "attr" && !valueOf(o, "name")) return usage("get attr needs --name");
  setTarget(p.args, target(word(o, 1), o));
  if (auto n = valueOf(o, "name")) p.args["name"] = *n;
  return {};
}

base::Status readEval(Parsed& p, const Options& o, const ReadInput& input) {
  std::string script;
  // A lone "-" reaches this point as a word because readOptions treats arguments shorter than two
  // characters so. Beside other words it is part of the script.
  if (o.words.size() == 1 && o.words[0] == "-") {
    NORVO_ASSIGN_OR_RETURN(script, input());
  } else {
    // Words the shell split are joined by single spaces, so `eval 1 + 1` runs "1 + 1"; runs of
    // spaces survive only inside quotes.
    for (const std::string& w : o.words) script += (script.empty() ? "" : " ") + w;
  }
  if (script.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return usage("eval needs JavaScript to run");
  p.args["script"] = std::move(script);
  return {};
}

base::Status readScreenshot(Parsed& p, const Options& o, const ReadInput&) {
  setTarget(p.args, target(word(o, 0), o));
  // The output path stays out of `args`, so it is not part of the request: `command` hands it to
  // saveScreenshot after the reply. It is empty when --out is not given.
  p.out = valueOf(o, "out").value_or("");
  return {};
}

base::Status readConsole(Parsed& p, const Options& o, const ReadInput&) {
  if (o.switches.contains("clear")) p.args["clear"] = true;
  return {};
}

// parse finds the reader here by exact name. The usage text comes from kForms, so a new command
// needs an entry in both to be run and to be documented.
constexpr std::pair<std::string_view, Reader> kCommands[] = {
    {"pages", readNothing},   {"open", readAddress},   {"goto", readAddress},       {"back", readNothing},
    {"forward", readNothing}, {"reload", readNothing}, {"close", readNothing},      {"snapshot", readSnapshot},
    {"click", readElement},   {"hover", readElement},  {"focus", readElement},      {"check", readElement},
    {"uncheck", readElement}, {"fill", readFill},      {"type", readType},          {"press", readPress},
    {"select", readSelect},   {"scroll", readScroll},  {"wait", readWait},          {"get", readGet},
    {"eval", readEval},       {"screenshot", readScreenshot}, {"console", readConsole},
};

// The usage text's command forms and what they do; a form without a
// description stands alone.
constexpr std::pair<std::string_view, std::string_view> kForms[] = {
    {"pages", "the pages beside this shell"},
    {"open <url>", "open http://localhost:<port>/<path> beside this shell"},
    {"goto <url|path>", "go to another path of the page (back, forward, reload)"},
    {"close", "close the page"},
    {"snapshot [-i] [--selector css]", "the page as a tree of elements; -i: only those to act on"},
    {"click <target> [--double]", ""},
    {"hover <target> | focus <target>", ""},
    {"fill <target> <text>", "replace what a field holds"},
    {"type <text> [--into <target>]", "type at the caret"},
    {"press <key> [--on <target>]", "Enter, Tab, Escape, ArrowDown, Meta+a…"},
    {"select <target> <value>...", ""},
    {"check <target> | uncheck <target>", ""},
    {"scroll [<target>] [--dx N] [--dy N]", ""},
    {"wait [--text t] [--selector css] [--url part] [--gone] [--timeout seconds]", ""},
    {"get <text|html|value|attr|count|box|title|url> [<target>] [--name attribute]", ""},
    {"eval <javascript>", "run it in the page; - reads it from standard input"},
    {"screenshot [<target>] [--out file.png]", ""},
    {"console [--clear]", "what the page logged, and its errors"},
};
// Descriptions start at this column of their line, counted from 1.
constexpr std::size_t kDescriptionColumn = 42;

std::string makeUsage() {
  std::string text =
      "usage: tovrel-keeper page <command> [arguments] [--port N]\n"
      "\n"
      "Drives the page beside this shell in Tovrel — the one its user sees — for a coding agent.\n"
      "A target is a ref from a snapshot (e12) or a CSS selector; --text \"Sign in\" names an element by\n"
      "what it says. --port N picks the page of port N; without it, the page last used.\n"
      "\n";
  for (const auto& [form, description] : kForms) {
    std::string line = "  " + std::string(form);
    if (!description.empty()) {
      // Pads to 41 characters so that the description starts at column 42. A line already that
      // long gets one space instead, so form and description never run together.
      line.resize(std::max(line.size() + 1, kDescriptionColumn - 1), ' ');
      line += description;
    }
    text += line + "\n";
  }
  return text;
}

// The reply's text without its trailing newlines, and one newline.
void printText(std::FILE* out, std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  // A reply that is empty or only newlines prints nothing, not even a blank line.
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

}  // namespace

bool isUsageError(const base::Error& e) { return e.code() == kUsageError; }

AskFn askWith(const Asker& asker) {
  // The lambda holds its own copy of the asker, so the function may outlive the argument.
  return [asker](std::string_view command, std::int64_t port, const Json& args) { return asker.ask(command, port, args); };
}

base::Result<Options> readOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is a word, even the names of options: `type -- --gone` types "--gone".
    if (arg == "--") {
      o.words.insert(o.words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      o.words.push_back(arg);
      continue;
    }
    // Any number of leading dashes is accepted, so "-port" and "--port" are the same. An argument
    // of dashes alone, such as "---", has no other character to find; the min keeps substr in
    // range, and the empty name makes it a word.
    const std::size_t dashes = std::min(arg.find_first_not_of('-'), arg.size());
    const std::string_view stripped = std::string_view(arg).substr(dashes);
    // Only the first "=" splits, so `--selector=a[rel=x]` has the value "a[rel=x]".
    const auto eq = stripped.find('=');
    const std::string name(stripped.substr(0, eq));
    if (among(kValueOptions, name)) {
      if (eq != std::string_view::npos) {
        o.values[name] = std::string(stripped.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is consumed whatever it looks like, dashes included, and the increment
        // keeps the loop from reading it again. An option given twice keeps its last value.
        o.values[name] = args[++i];
      } else {
        return usage("--" + name + " needs a value");
      }
    } else if (among(kSwitches, name)) {
      o.switches.insert(name);
    } else {
      // The argument is kept whole, with its dashes and any "=", because the command may want it
      // as text.
      o.words.push_back(arg);
    }
  }
  return o;
}

// --text wins over the word, and the word over --selector. With none of the three there is no
// target, and the caller decides whether that is an error.
std::optional<Json> target(std::string_view word, const Options& options) {
  if (auto text = valueOf(options, "text")) return Json{{"text", *text}};
  if (word.empty()) {
    if (auto selector = valueOf(options, "selector")) return Json{{"selector", *selector}};
    return std::nullopt;
  }
  return targetOf(word);
}

Json targetOf(std::string_view value) { return Json{{isRef(value) ? "ref" : "selector", value}}; }

base::Result<Parsed> parse(const std::vector<std::string>& args, const ReadInput& input) {
  Parsed p;
  if (!args.empty()) p.command = args[0];
  // The command must come first: in `--port 3000 pages` the command would be "--port", which has
  // no row. With no arguments the offset is 0, which keeps the range valid, and the empty command
  // is refused at the end.
  NORVO_ASSIGN_OR_RETURN(Options o, readOptions(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end())));
  // Checked before the command is looked up, so a bad port is reported even when the command is
  // unknown too.
  if (auto port = valueOf(o, "port")) {
    auto n = wholeNumber(*port);
    if (!n || *n < 1 || *n > 65535) return usage("--port takes a port number");
    p.port = *n;
  }
  for (const auto& [word, read] : kCommands)
    if (word == p.command) {
      // A reader's failure returns from here at once, so the usage error at the end is reached
      // only when no row matches.
      NORVO_TRY(read(p, o, input));
      return p;
    }
  return usage(base::quote(p.command) + " is not a page command");
}

const std::string& pageUsage() {
  // Built on the first call and kept for the life of the program, so the reference stays valid.
  static const std::string text = makeUsage();
  return text;
}

// Returns 0 on success, 1 when reading input, asking or saving fails, and 2 for a command line
// that is wrong. Help is recognised only as the first argument; in `click --help` the second word
// is taken as a target.
int command(const std::vector<std::string>& args, const CommandIo& io) {
  if (args.empty() || args[0] == "help" || args[0] == "-h" || args[0] == "--help") {
    std::fputs(pageUsage().c_str(), io.out);
    return 0;
  }
  auto parsed = parse(args, io.input);
  if (!parsed) {
    // Readers can fail for reasons other than usage, such as `input` failing for `eval -`; the
    // usage text would not help there.
    if (!isUsageError(parsed.error())) {
      std::fprintf(io.err, "%s\n", parsed.error().text().c_str());
      return 1;
    }
    std::fprintf(io.err, "tovrel-keeper page: %s\n\n%s", parsed.error().text().c_str(), pageUsage().c_str());
    return 2;
  }
  auto reply = io.ask(parsed->command, parsed->port, parsed->args);
  if (!reply) {
    std::fprintf(io.err, "%s\n", reply.error().text().c_str());
    return 1;
  }
  if (parsed->command != "screenshot") {
    printText(io.out, reply->text);
    return 0;
  }
  // The file is saved before anything is printed, so a failed save leaves the output empty and no
  // path is announced that does not exist.
  auto saved = saveScreenshot(*reply, parsed->out, io.tmpdir, io.now());
  if (!saved) {
    std::fprintf(io.err, "%s\n", saved.error().text().c_str());
    return 1;
  }
  std::fwrite(reply->text.data(), 1, reply->text.size(), io.out);
  std::fprintf(io.out, "\nSaved to %s\n", saved->c_str());
  return 0;
}

}  // namespace norvo::pages
