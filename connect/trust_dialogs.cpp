/*
 * Builds dialog descriptions from protobuf messages and shows nothing itself. questionDialog picks
 * a builder by the question's kind, and the builder fills in the texts, the input field and the
 * closures behind the buttons. A closure calls the AnswerFunction with the question's id and an
 * AnswerEditor that sets the reply. The closures own copies of the function and the id, so a
 * dialog can outlive the question it was built from.
 */
#include "connect/trust_dialogs.h"

#include <array>

#include "connect/destination_text.h"
#include "hosts/key_names.h"
#include "session/start_message.h"

namespace norvo::connect {

namespace {

using Content = kit::DialogContent;
using Kind = kit::DialogContent::Action::Kind;
using Tone = kit::DialogContent::Tone;

// Asker::ask turns this answer into a cancelled error, whereas yes(false) reaches the asking code
// as a plain answer.
AnswerEditor cancelled() {
  return [](cv1::Answer& a) { a.set_cancel(true); };
}
AnswerEditor yes(bool value) {
  return [value](cv1::Answer& a) { a.set_yes(value); };
}
// The editor keeps its own copy of the typed text, because it may run after the original string is
// gone. Outer spaces and an empty entry are passed on unchanged.
AnswerEditor text(const std::string& typed) {
  return [typed](cv1::Answer& a) { a.set_text(typed); };
}

std::string joined(const google::protobuf::RepeatedPtrField<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

// The two buttons every secret dialog has: Cancel, then Continue with the typed text.
void cancelOrContinue(Content& c, std::uint64_t id, const AnswerFunction& answer) {
  c.actions = {{"Cancel", Kind::kSecondary, [answer, id](const std::string&) { answer(id, cancelled()); }},
               {"Continue", Kind::kPrimary, [answer, id](const std::string& typed) { answer(id, text(typed)); }}};
  c.cancel = [answer, id] { answer(id, cancelled()); };
}

Content hostKeyDialog(const cv1::Question& q, const AnswerFunction& answer, const DialogNames& names) {
  const auto& key = q.host_key();
  // An empty list of other trusted names means a first connection; a filled one names the hosts
  // already trusted with this key.
  const bool fresh = key.known_as().empty();
  const std::string& host = q.host();
  Content c(Content::Glyph{fresh ? "?" : "\u2713", Tone::kNeutral}, "Trust " + host + "?");
  c.kicker = fresh ? "First connection" : "Already known key";
  if (fresh)
    c.paragraphs = {names.appName + " has not connected to " + host + " before. If you can, check this key against the one " +
                    host + " shows for itself (ssh-keygen -lf on its /etc/ssh/ssh_host_*_key.pub)."};
  else
    c.paragraphs = {"This key is already trusted for " + joined(key.known_as(), ", ") +
                    ": most likely the same machine, reached by another address. Trust it for " + host +
                    " too if that is what you expect."};
  c.details = {{"Key type", hosts::keyAlgorithmName(key.algorithm()), false}, {"Fingerprint", key.fingerprint(), false}};
  const std::uint64_t id = q.id();
  c.actions = {{"Cancel", Kind::kSecondary, [answer, id](const std::string&) { answer(id, cancelled()); }},
               {"Trust and Connect", Kind::kPrimary, [answer, id](const std::string&) { answer(id, yes(true)); }}};
  // syncing() is asked once, while the dialog is built, so the foot does not follow a later
  // change. An unset synced function counts as not syncing.
  if (names.syncing()) c.foot = "A trusted key syncs to your other devices, so they will not ask again.";
  c.cancel = [answer, id] { answer(id, cancelled()); };
  return c;
}

Content passwordDialog(const cv1::Question& q, const AnswerFunction& answer) {
  Content c(Content::Glyph{"\u2022\u2022\u2022", Tone::kNeutral}, "Password for " + q.host());
  c.paragraphs = {"Not stored anywhere."};
  c.field = Content::Field{};
  c.field->label = "Password";
  c.field->secure = true;
  cancelOrContinue(c, q.id(), answer);
  return c;
}

Content passphraseDialog(const cv1::Question& q, const AnswerFunction& answer, const DialogNames& names) {
  const std::string& path = q.secret().prompt();
  // For a passphrase the prompt field carries the key file's path. In /home/ann/.ssh/id_ed25519
  // the last slash is at index 14, so the title names id_ed25519; a path without a slash is used
  // whole.
  const auto slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  Content c(Content::Glyph{"\u26b7", Tone::kNeutral}, "Passphrase for " + file);
  c.kicker = session::tildePath(path, names.home) + " \u00b7 " + q.host() + " accepts this key";
  c.paragraphs = {"Not stored anywhere."};
  c.field = Content::Field{};
  c.field->label = "Passphrase";
  c.field->secure = true;
  cancelOrContinue(c, q.id(), answer);
  return c;
}

// Spaces, tabs and the other white space of one line, never line breaks.
bool lineSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Cuts both ends and keeps inner spaces. If the text is all blank, the first loop moves b up to e,
// the second stops at once and the result is empty.
std::string trimmedLine(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && lineSpace(text[b])) ++b;
  while (e > b && lineSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

Content promptDialog(const cv1::Question& q, const AnswerFunction& answer) {
  const auto& s = q.secret();
  const std::string part = hostPart(q.host());
  Content c(Content::Glyph{"#", Tone::kNeutral}, part + " asks");
  c.kicker = q.host();
  // An empty name or instruction is skipped so that it leaves no blank line in the quote.
  for (const auto* piece : {&s.name(), &s.instruction()})
    if (!piece->empty()) c.quote += (c.quote.empty() ? "" : "\n") + *piece;
  Content::Field field;
  field.label = trimmedLine(s.prompt());
  field.secure = !s.echo();
  field.mono = s.echo();
  // The one-time code test comes first, so "Enter your 2FA token" with echo on is still a code
  // field, though it is shown in clear like other echoed text.
  field.content = asksForOneTimeCode(s.prompt()) ? Content::Field::Content::kOneTimeCode
                  : s.echo()                     ? Content::Field::Content::kText
                                                 : Content::Field::Content::kPassword;
  c.field = field;
  cancelOrContinue(c, q.id(), answer);
  c.foot = "What " + part + " asks is shown as it sends it. Nothing is stored.";
  return c;
}

// Not Now and closing the dialog both send yes(false) rather than a cancel, so refusing the key is
// an answer of its own and not a cancelled question.
Content installKeyDialog(const cv1::Question& q, const kit::TileLook& tile, const AnswerFunction& answer,
                         const DialogNames& names) {
  const std::string& host = q.host();
  Content c(tile, "Log in to " + host + " with this device's key from now on?");
  c.paragraphs = {names.appName + " adds this device's public key to ~/.ssh/authorized_keys on " + host +
                  ", and removes this device's earlier keys there."};
  // Only spaces are replaced, in a copy: "Ann's Laptop 2" becomes "Ann's-Laptop-2".
  std::string device = names.deviceName;
  for (char& ch : device)
    if (ch == ' ') ch = '-';
  c.details = {{"Fingerprint", q.install_key().fingerprint(), false}, {"Comment", names.appName + " on " + device, false}};
  const std::uint64_t id = q.id();
  c.actions = {{"Not Now", Kind::kSecondary, [answer, id](const std::string&) { answer(id, yes(false)); }},
               {"Add Key", Kind::kPrimary, [answer, id](const std::string&) { answer(id, yes(true)); }}};
  c.cancel = [answer, id] { answer(id, yes(false)); };
  return c;
}

}  // namespace

std::string hostPart(const std::string& host) {
  std::string last;
  std::size_t at = 0;
  // With <= a trailing "@" or an empty host still ends normally: find gives npos, end becomes the
  // size and at moves past it. "ann@db@box" sets last to ann, db and then box; "a@" keeps a; "@@"
  // has no piece and comes back whole.
  while (at <= host.size()) {
    const auto end = std::min(host.find('@', at), host.size());
    if (end > at) last = host.substr(at, end - at);
    at = end + 1;
  }
  return last.empty() ? host : last;
}

// Looks for substrings of the lower-cased prompt, so "Verification CODE: " matches through code.
// promptDialog uses the result only for the field's content type.
bool asksForOneTimeCode(const std::string& prompt) {
  static constexpr std::array<std::string_view, 9> kWords = {"code",  "otp", "token",         "one-time", "one time",
                                                             "two-factor", "2fa", "authenticator", "passcode"};
  const std::string lower = lowered(prompt);
  for (auto word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::optional<kit::DialogContent> questionDialog(const cv1::Question& q, const kit::TileLook& tile,
                                                 AnswerFunction answer, const DialogNames& names) {
  switch (q.kind_case()) {
    case cv1::Question::kHostKey:
      return hostKeyDialog(q, answer, names);
    case cv1::Question::kSecret:
      if (q.secret().kind() == cv1::SecretQuestion::KIND_PASSWORD) return passwordDialog(q, answer);
      if (q.secret().kind() == cv1::SecretQuestion::KIND_PASSPHRASE) return passphraseDialog(q, answer, names);
      // Any other secret kind lands here, including a value this build does not know, so the
      // prompt can still be shown and answered.
      return promptDialog(q, answer);
    case cv1::Question::kInstallKey:
      return installKeyDialog(q, tile, answer, names);
    default:
      return std::nullopt;
  }
}

kit::DialogContent hostKeyChangedDialog(const cv1::HostKeyChanged& changed, std::function<void()> forgetOldKey,
                                        const DialogNames& names) {
  const std::string& host = changed.host();
  Content c(Content::Glyph{"\u2715", Tone::kError}, host + "'s host key changed");
  c.kicker = names.appName + " refused the connection";
  c.paragraphs = {"Someone between you and " + host +
                  " could be presenting a different key, or the host was reinstalled. If you did not expect this, do "
                  "not connect; ask whoever runs " +
                  host + " for its fingerprint."};
  c.details = {{"Presented", changed.fingerprint(), true}, {"Trusted", changed.trusted_fingerprint(), false}};
  // There is no question id here and no answer goes to the core: the first action calls the given
  // function if one is set, and Cancel does nothing.
  c.actions = {{"Forget Old Key\u2026", Kind::kDestructiveText,
                [forgetOldKey](const std::string&) {
                  if (forgetOldKey) forgetOldKey();
                }},
               {"Cancel", Kind::kPrimary, [](const std::string&) {}}};
  return c;
}

kit::DialogContent forgetKeyDialog(const std::string& host, std::function<void()> forget, bool synced) {
  Content c(Content::Glyph{"\u2715", Tone::kError}, "Forget " + host + "'s old key?");
  // synced changes only the end of this sentence; the forgetting itself is left to the forget
  // function.
  c.paragraphs = {"The next connection will ask you to trust the key " + host + " presents now. The old key is forgotten" +
                  (synced ? " on all your devices." : ".")};
  c.actions = {{"Cancel", Kind::kSecondary, [](const std::string&) {}},
               {"Forget Key", Kind::kDestructiveFill, [forget](const std::string&) {
                  if (forget) forget();
                }}};
  return c;
}

kit::DialogContent cannotOpenDialog(const std::string& name, const std::string& reason) {
  Content c(Content::Glyph{"!", Tone::kError}, name + " cannot be opened here");
  c.paragraphs = {reason};
  c.actions = {{"OK", Kind::kPrimary, [](const std::string&) {}}};
  return c;
}

}  // namespace norvo::connect
