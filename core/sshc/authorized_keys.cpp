#include "core/sshc/authorized_keys.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/sshc/login.h"
#include "core/sshc/remote.h"
#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

// Prints the file when it is a regular file; succeeds in every case.
constexpr const char* kReadScript = "f=\"$HOME/.ssh/authorized_keys\"; [ -f \"$f\" ] && cat \"$f\"; exit 0";

// Input: the new key's blob text, the line to add, then the retired blobs,
// each on a line of its own. Retired lines are dropped by fixed substring,
// with empty patterns left out first: an empty pattern matches every line.
//
// The key counts as there only on a line with the wanted line's options
// (the words before its type): a key behind a forced command cannot log
// in, and a listing key on a plain line can do more than list. sshd goes
// by the first line holding a key, so a plain line goes in before the
// first line holding its key; a line with options goes last, leaving a
// plain line of the user's in force (installKey names it).
//
// Every rewrite goes to a copy beside the file that keeps its mode and
// owner (cp -p), then is renamed over it, so sshd and any other reader see
// the old file or the new one, never half of it. A symlinked file is
// replaced at its target, so the link stays. A grep or awk that fails
// leaves the file as it was.
#define NORVO_KEYS_TARGET "if [ -L \"$f\" ]; then f=$(readlink -f \"$f\") || exit 1; fi; "
constexpr const char* kInstallScript =
    "umask 077; d=\"$HOME/.ssh\"; f=\"$d/authorized_keys\"; mkdir -p \"$d\" || exit 1; "
    "[ -e \"$f\" ] || touch \"$f\" || exit 1; " NORVO_KEYS_TARGET
    "IFS= read -r b; IFS= read -r k; old=$(cat); "
    "if [ -n \"$old\" ]; then p=\"$f.norvo-retired.$$\"; t=\"$f.norvo-kept.$$\"; "
    "printf '%s\\n' \"$old\" | grep -v '^$' > \"$p\"; "
    "if [ -s \"$p\" ] && cp -p \"$f\" \"$t\"; then grep -vF -f \"$p\" \"$f\" > \"$t\"; "
    "[ $? -le 1 ] && mv -f \"$t\" \"$f\"; fi; "
    "rm -f \"$p\" \"$t\"; fi; "
    "t=\"$f.norvo-new.$$\"; cp -p \"$f\" \"$t\" || { rm -f \"$t\"; exit 1; }; "
    "b=\"$b\" k=\"$k\" awk '"
    "function opts(line,  n, w, i, j, s) { n = split(line, w); "
    "for (i = 2; i <= n; i++) if (w[i] == ENVIRON[\"b\"]) { s = \"\"; "
    "for (j = 1; j < i - 1; j++) s = s (j > 1 ? \" \" : \"\") w[j]; return s } return \"\\n\" } "
    "BEGIN { want = opts(ENVIRON[\"k\"]) } "
    "{ line[NR] = $0; o = opts($0); if (o == want) found = 1; if (o != \"\\n\" && !first) first = NR } "
    "END { if (found) exit 3; at = (want == \"\" && first) ? first : NR + 1; "
    "for (i = 1; i <= NR; i++) { if (i == at) print ENVIRON[\"k\"]; print line[i] } "
    "if (at > NR) print ENVIRON[\"k\"] }' \"$f\" > \"$t\"; s=$?; "
    "[ $s -eq 0 ] && { mv -f \"$t\" \"$f\" || s=1; }; rm -f \"$t\"; [ $s -eq 3 ] && exit 0; exit $s";

// Input: the exact lines to take off. Whole-line matches only, so a line
// changed since it was read stays (and the caller's second read finds it).
// A folder that takes no new file fails the script with the shell's words.
constexpr const char* kRemoveScript =
    "f=\"$HOME/.ssh/authorized_keys\"; [ -f \"$f\" ] || exit 0; " NORVO_KEYS_TARGET
    "p=\"$f.norvo-retired.$$\"; t=\"$f.norvo-kept.$$\"; cat > \"$p\" || { rm -f \"$p\"; exit 1; }; s=0; "
    "if [ -s \"$p\" ]; then if cp -p \"$f\" \"$t\"; then grep -vxF -f \"$p\" \"$f\" > \"$t\"; "
    "[ $? -le 1 ] && mv -f \"$t\" \"$f\"; else s=1; fi; fi; "
    "rm -f \"$p\" \"$t\"; exit $s";
#undef NORVO_KEYS_TARGET

std::string trimBlanks(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kBlank) + 1 - first));
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

struct KeyLine {
  AuthorizedKey entry;
  std::string blob;
  std::string_view line;
};

// Each line that parses as a key, in file order, up to the first line over
// kMaxKeyLine.
std::vector<KeyLine> keyLines(std::string_view text) {
  std::vector<KeyLine> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxKeyLine) break;
    auto entry = parseAuthorizedKey(line);
    if (!entry) continue;
    std::string blob = entry->key.base64();
    out.push_back({std::move(*entry), std::move(blob), line});
  }
  return out;
}

std::string trimmedOutput(const ScriptRun& ran) { return trimBlanks(ran.out + ran.err); }

// "%v %s": the cause and what the script said.
base::Error runError(const ScriptRun& ran) {
  std::string said = trimmedOutput(ran);
  return base::Error(said.empty() ? ran.failure->text() : ran.failure->text() + " " + said);
}

// Runs a script with `input`; a failure carries the cause and the output.
base::Status run(const std::shared_ptr<Client>& client, const char* script, std::string_view input) {
  ClientRunner runner(client);
  NORVO_ASSIGN_OR_RETURN(ScriptRun ran, runScript(runner, script, input));
  if (ran.failure) return std::unexpected(runError(ran));
  return {};
}

base::Error stillThere(std::size_t left, const std::string& label) {
  return base::Error(fmt::format("{} line(s) holding the key are still on {}", left, label));
}

// Runs the removal script on the exact `lines`.
base::Status removeLines(const std::shared_ptr<Client>& client, const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  if (auto removed = run(client, kRemoveScript, input); !removed)
    return base::fail(fmt::format("taking keys out on {}: {}", client->hop().label(), removed.error().text()));
  return {};
}

}  // namespace

std::pair<std::string, std::vector<std::string>> splitTags(std::string_view comment) {
  auto all = words(comment);
  std::size_t cut = all.size();
  while (cut > 0 && all[cut - 1].starts_with("norvo-")) --cut;
  std::string rest;
  for (std::size_t i = 0; i < cut; ++i) {
    if (i > 0) rest += ' ';
    rest += all[i];
  }
  return {std::move(rest), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end())};
}

Tags tagsOf(std::string_view comment) {
  Tags tags;
  for (const std::string& word : splitTags(comment).second) {
    for (auto [prefix, field] : {std::pair{"norvo-team=", &tags.team}, std::pair{"norvo-member=", &tags.member},
                                 std::pair{"norvo-device=", &tags.device}, std::pair{"norvo-kind=", &tags.kind}}) {
      if (word.starts_with(prefix)) *field = word.substr(std::string_view(prefix).size());
    }
  }
  return tags;
}

base::Status plainKeyLine(std::string_view line) {
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return base::fail("a key's line is one line");
  NORVO_ASSIGN_OR_RETURN(AuthorizedKey entry, parseAuthorizedKey(line));
  if (!entry.options.empty()) return base::fail("a teammate's key is put on with no options");
  return {};
}

base::Status memberLine(std::string_view line, std::string_view team, std::string_view kind) {
  NORVO_TRY(plainKeyLine(line));
  auto entry = parseAuthorizedKey(line);
  Tags tags = tagsOf(entry->comment);
  if (tags.team != team || tags.member.empty() || tags.device.empty() || tags.kind != kind)
    return base::fail("a member's line is tagged with its team, member, device and kind");
  return {};
}

std::vector<TaggedKey> taggedIn(std::string_view text, std::string_view team) {
  std::vector<TaggedKey> out;
  for (auto& k : keyLines(text)) {
    Tags tags = tagsOf(k.entry.comment);
    if (tags.team != team) continue;
    out.push_back({std::move(tags.member), std::move(tags.device), std::move(tags.kind),
                   splitTags(k.entry.comment).first, std::move(k.blob), std::string(k.line)});
  }
  return out;
}

std::set<std::string> keysIn(std::string_view text) {
  std::set<std::string> out;
  for (auto& k : keyLines(text)) out.insert(std::move(k.blob));
  return out;
}

std::vector<std::string> linesHolding(std::string_view text, const std::vector<std::string>& blobs,
                                      const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const auto& k : keyLines(text))
    if (contains(blobs, k.blob) && !contains(keep, k.blob)) out.emplace_back(k.line);
  return out;
}

std::string listingLine(std::string_view line) {
  return fmt::format("restrict,command=\"{}\" {}", kListingCommand, line);
}

base::Result<std::string> readKeys(const std::shared_ptr<Client>& client) {
  ClientRunner runner(client);
  auto ran = runScript(runner, kReadScript);
  std::optional<base::Error> failure;
  if (!ran) failure = ran.error();
  else if (ran->failure) failure = ran->failure;
  if (failure) return base::fail(fmt::format("reading the keys on {}: {}", client->hop().label(), failure->text()));
  return std::move(ran->out);
}

base::Result<Installed> installKey(const std::shared_ptr<Client>& client, std::string_view line,
                                   const std::vector<std::string>& retired) {
  const std::string label = client->hop().label();
  // A line break would make the script's input two lines and add a second,
  // unchecked line to the file.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return base::fail(fmt::format("adding a key on {}: a key's line is one line", label));
  auto entry = parseAuthorizedKey(line);
  if (!entry) return base::fail(fmt::format("adding a key on {}: {}", label, entry.error().text()));
  const std::string blob = entry->key.base64();

  std::string input = blob + "\n" + std::string(line) + "\n";
  std::vector<std::string> gone;
  for (const auto& old : retired) {
    if (old.empty() || old.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos) continue;
    input += old + "\n";
    gone.push_back(old);
  }
  ClientRunner runner(client);
  NORVO_ASSIGN_OR_RETURN(ScriptRun ran, runScript(runner, kInstallScript, input));
  if (ran.failure)
    return base::fail(fmt::format("adding this device's key on {}: {} {}", label, ran.failure->text(),
                                  trimmedOutput(ran)));
  Installed installed;
  if (gone.empty() && entry->options.empty()) return installed;
  // The retiring step's own failure does not fail the script: look.
  NORVO_ASSIGN_OR_RETURN(std::string after, readKeys(client));
  if (auto left = linesHolding(after, gone, {blob}); !left.empty()) return std::unexpected(stillThere(left.size(), label));
  if (!entry->options.empty())
    for (const auto& k : keyLines(after))
      if (k.blob == blob && k.entry.options.empty()) installed.broader.emplace_back(k.line);
  return installed;
}

base::Result<int> removeKeys(const std::shared_ptr<Client>& client, const std::vector<std::string>& blobs,
                             const std::vector<std::string>& keep) {
  NORVO_ASSIGN_OR_RETURN(std::string text, readKeys(client));
  auto lines = linesHolding(text, blobs, keep);
  if (lines.empty()) return 0;
  NORVO_TRY(removeLines(client, lines));
  NORVO_ASSIGN_OR_RETURN(std::string after, readKeys(client));
  if (auto left = linesHolding(after, blobs, keep); !left.empty())
    return std::unexpected(stillThere(left.size(), client->hop().label()));
  return static_cast<int>(lines.size());
}

base::Result<OtherKeysResult> otherKeys(const std::shared_ptr<Client>& client, const OtherKeysRequest& request) {
  const std::string label = client->hop().label();
  if (request.team.empty() || request.team.find_first_of(" \t\n") != std::string::npos)
    return base::fail(fmt::format("a member's key on {} needs its team", label));
  for (const auto& [lines, kind] :
       {std::pair{&request.add, "login"}, std::pair{&request.addListing, "listing"}}) {
    for (const auto& line : *lines)
      if (auto ok = memberLine(line, request.team, kind); !ok)
        return base::fail(fmt::format("adding a key on {}: {}", label, ok.error().text()));
  }

  if (!request.removeMembers.empty() || !request.removeTagged.empty()) {
    // The team's lines that go; other teams' and untagged lines holding
    // the same keys stay.
    auto going = [&](std::string_view text) {
      std::vector<std::string> lines;
      for (const auto& tagged : taggedIn(text, request.team)) {
        if (contains(request.keep, tagged.blob)) continue;
        if ((!tagged.member.empty() && contains(request.removeMembers, tagged.member)) ||
            contains(request.removeTagged, tagged.blob))
          lines.push_back(tagged.line);
      }
      return lines;
    };
    NORVO_ASSIGN_OR_RETURN(std::string text, readKeys(client));
    if (auto lines = going(text); !lines.empty()) {
      NORVO_TRY(removeLines(client, lines));
      NORVO_ASSIGN_OR_RETURN(std::string after, readKeys(client));
      if (auto left = going(after); !left.empty()) return std::unexpected(stillThere(left.size(), label));
    }
  }

  OtherKeysResult result;
  for (const auto& line : request.add) NORVO_TRY(installKey(client, line, {}));
  for (const auto& line : request.addListing) {
    NORVO_ASSIGN_OR_RETURN(Installed installed, installKey(client, listingLine(line), {}));
    result.broader.insert(result.broader.end(), installed.broader.begin(), installed.broader.end());
  }

  NORVO_ASSIGN_OR_RETURN(std::string text, readKeys(client));
  auto present = keysIn(text);
  for (const auto& blob : request.check)
    if (present.contains(blob)) result.present.push_back(blob);
  result.tagged = taggedIn(text, request.team);
  return result;
}

base::Result<std::string> runListing(const std::shared_ptr<Client>& client) {
  NORVO_ASSIGN_OR_RETURN(auto session, RemoteSession::open(client));
  NORVO_TRY(session->exec("list"));
  session->closeInput();
  std::string out = session->readAll();
  RemoteExit exit = session->wait();
  session->close();
  if (!exit.known) return base::fail("the connection ended before the command did");
  if (exit.code != 0) return std::unexpected(exitError(exit));
  return out;
}

base::Result<std::string> ListingSigner::sign(std::string_view data, std::uint32_t) {
  NORVO_ASSIGN_OR_RETURN(std::string raw, sign_(data));
  NORVO_ASSIGN_OR_RETURN(Signature signature, deviceSignature(key_, raw));
  std::string out;
  wire::putString(out, signature.format);
  wire::putString(out, signature.blob);
  return out;
}

}  // namespace norvo::sshc
