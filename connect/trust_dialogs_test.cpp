// The dialogs of the core's questions and of other trust events: their
// texts, fields and actions as tables, and the one answer each path sends.
#include "connect/trust_dialogs.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

using Content = kit::DialogContent;
using FieldContent = kit::DialogContent::Field::Content;

// synced stays empty, so syncing() is false unless a test sets it. The device name has spaces and
// an apostrophe to show which of them the key comment replaces.
const DialogNames kNames{"Norvo", "/home/ann", "Ann's Laptop 2", {}};

// What the answer function received, as a short text.
struct Sent {
  std::vector<std::string> answers;
  // The lambda keeps a pointer to this Sent, which must therefore outlive every use of the dialogs
  // built with it.
  AnswerFunction function() {
    return [this](std::uint64_t id, const AnswerEditor& edit) {
      cv1::Answer a;
      edit(a);
      std::string text = std::to_string(id) + " ";
      // The has_ checks tell a member that was set from one left at its default, so an explicit no
      // is recorded as "no" and an empty text as "text ''".
      if (a.has_cancel()) text += "cancel";
      if (a.has_yes()) text += a.yes() ? "yes" : "no";
      if (a.has_text()) text += "text '" + a.text() + "'";
      answers.push_back(text);
    };
  }
};

// An empty list leads to the first-connection dialog, a filled one to the known-key dialog. Id 7
// comes back at the start of each recorded answer.
cv1::Question hostKey(std::vector<std::string> knownAs) {
  cv1::Question q;
  q.set_id(7);
  q.set_host("ann@box");
  q.mutable_host_key()->set_algorithm("ecdsa-sha2-nistp256");
  q.mutable_host_key()->set_fingerprint("SHA256:abc");
  for (auto& k : knownAs) q.mutable_host_key()->add_known_as(k);
  return q;
}

// The host has two "@" so that the tests can tell the whole host, used in titles and kickers, from
// its last part, box. The prompt holds a file path when the kind is a passphrase.
cv1::Question secret(cv1::SecretQuestion::Kind kind, std::string prompt, bool echo = false) {
  cv1::Question q;
  q.set_id(8);
  q.set_host("ann@db@box");
  q.mutable_secret()->set_kind(kind);
  q.mutable_secret()->set_prompt(std::move(prompt));
  q.mutable_secret()->set_echo(echo);
  return q;
}

std::string glyph(const Content& c) {
  auto* g = std::get_if<Content::Glyph>(&c.icon);
  return g ? g->text : "tile";
}

// Each title is followed by a bar, the last one too, so the order of the buttons is checked along
// with their texts.
std::string titles(const Content& c) {
  std::string out;
  for (const auto& a : c.actions) out += a.title + "|";
  return out;
}

TEST(TrustDialogs, HostKeys) {
  Sent sent;
  auto fresh = *questionDialog(hostKey({}), {}, sent.function(), kNames);
  EXPECT_EQ(glyph(fresh), "?");
  EXPECT_EQ(fresh.title, "Trust ann@box?");
  EXPECT_EQ(fresh.kicker, "First connection");
  EXPECT_EQ(fresh.paragraphs.at(0),
            "Norvo has not connected to ann@box before. If you can, check this key against the one ann@box shows for "
            "itself (ssh-keygen -lf on its /etc/ssh/ssh_host_*_key.pub).");
  ASSERT_EQ(fresh.details.size(), 2u);
  EXPECT_EQ(fresh.details[0].value, "ECDSA P-256");
  EXPECT_EQ(fresh.details[1].value, "SHA256:abc");
  EXPECT_EQ(titles(fresh), "Cancel|Trust and Connect|");
  // It says the key syncs only while it does.
  EXPECT_EQ(fresh.foot, "");
  // A copy is changed because kNames is const and shared by the tests.
  DialogNames syncing = kNames;
  syncing.synced = [] { return true; };
  EXPECT_EQ(questionDialog(hostKey({}), {}, sent.function(), syncing)->foot,
            "A trusted key syncs to your other devices, so they will not ask again.");
  auto known = *questionDialog(hostKey({"box", "10.0.0.2"}), {}, sent.function(), kNames);
  EXPECT_EQ(glyph(known), "\u2713");
  EXPECT_EQ(known.kicker, "Already known key");
  EXPECT_TRUE(known.paragraphs.at(0).starts_with("This key is already trusted for box, 10.0.0.2: most likely"));
  // Running several actions of one dialog records an answer for each: the dialog does not remember
  // that it has answered.
  fresh.actions[0].run("");
  fresh.actions[1].run("");
  fresh.cancel();
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"7 cancel", "7 yes", "7 cancel"}));
}

TEST(TrustDialogs, Secrets) {
  Sent sent;
  auto password = *questionDialog(secret(cv1::SecretQuestion::KIND_PASSWORD, ""), {}, sent.function(), kNames);
  EXPECT_EQ(glyph(password), "\u2022\u2022\u2022");
  EXPECT_EQ(password.title, "Password for ann@db@box");
  EXPECT_TRUE(password.field->secure);
  EXPECT_EQ(password.field->label, "Password");
  EXPECT_EQ(titles(password), "Cancel|Continue|");
  // An empty entry goes out as a text answer, not as a cancel, and outer spaces are kept because
  // they can belong to a password.
  password.actions[1].run("");
  password.actions[1].run(" s3cret ");
  password.cancel();
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"8 text ''", "8 text ' s3cret '", "8 cancel"}));

  // The path lies in the home folder of kNames, so the kicker shortens it to ~/ while the title
  // keeps just the file name.
  auto passphrase = *questionDialog(secret(cv1::SecretQuestion::KIND_PASSPHRASE, "/home/ann/.ssh/id_ed25519"), {},
                                    sent.function(), kNames);
  EXPECT_EQ(passphrase.title, "Passphrase for id_ed25519");
  EXPECT_EQ(passphrase.kicker, "~/.ssh/id_ed25519 \u00b7 ann@db@box accepts this key");
  EXPECT_EQ(passphrase.field->label, "Passphrase");
}

TEST(TrustDialogs, ServerPrompts) {
  // Echo alone decides secure and mono; content also depends on the words in the prompt. The rows
  // cover both echo values with and without a code word, then upper case and tabs around the
  // label.
  struct Row {
    std::string prompt;
    bool echo;
    std::string label;
    bool secure, mono;
    FieldContent content;
  } rows[] = {
      {"Password: ", false, "Password:", true, false, FieldContent::kPassword},
      {"Name: ", true, "Name:", false, true, FieldContent::kText},
      {"Verification CODE: ", false, "Verification CODE:", true, false, FieldContent::kOneTimeCode},
      {"Enter your 2FA token", true, "Enter your 2FA token", false, true, FieldContent::kOneTimeCode},
      {"\tOne time passcode:\t", false, "One time passcode:", true, false, FieldContent::kOneTimeCode},
  };
  for (const auto& row : rows) {
    Sent sent;
    auto c = *questionDialog(secret(cv1::SecretQuestion::KIND_PROMPT, row.prompt, row.echo), {}, sent.function(), kNames);
    EXPECT_EQ(c.field->label, row.label) << row.prompt;
    EXPECT_EQ(c.field->secure, row.secure) << row.prompt;
    EXPECT_EQ(c.field->mono, row.mono) << row.prompt;
    EXPECT_EQ(c.field->content, row.content) << row.prompt;
  }
  Sent sent;
  // A kind that questionDialog does not name falls through to the prompt dialog, here with both a
  // name and an instruction to fill the quote.
  auto q = secret(static_cast<cv1::SecretQuestion::Kind>(42), "Password: ");
  q.mutable_secret()->set_name("Login");
  q.mutable_secret()->set_instruction("Use your directory password");
  auto c = *questionDialog(q, {}, sent.function(), kNames);
  EXPECT_EQ(glyph(c), "#");
  EXPECT_EQ(c.title, "box asks");
  EXPECT_EQ(c.kicker, "ann@db@box");
  EXPECT_EQ(c.quote, "Login\nUse your directory password");
  EXPECT_EQ(c.foot, "What box asks is shown as it sends it. Nothing is stored.");
  // "@@" has no piece between its signs, so the whole host comes back; in "a@" the empty last
  // piece is skipped.
  EXPECT_EQ(hostPart("@@"), "@@");
  EXPECT_EQ(hostPart("a@"), "a");
}

TEST(TrustDialogs, KeyInstallAndNone) {
  Sent sent;
  cv1::Question q;
  q.set_id(9);
  q.set_host("box");
  q.mutable_install_key()->set_fingerprint("SHA256:dev");
  kit::TileLook tile;
  tile.os = "debian";
  auto c = *questionDialog(q, tile, sent.function(), kNames);
  // The install dialog takes the given tile as its icon; the other question dialogs use a glyph.
  EXPECT_EQ(std::get<kit::TileLook>(c.icon), tile);
  EXPECT_EQ(c.title, "Log in to box with this device's key from now on?");
  EXPECT_EQ(c.details.at(1).value, "Norvo on Ann's-Laptop-2");
  EXPECT_EQ(titles(c), "Not Now|Add Key|");
  c.cancel();
  c.actions[0].run("");
  c.actions[1].run("");
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"9 no", "9 no", "9 yes"}));

  // Calling mutable_sign() is enough to select that member of the one-of. A signing question gets
  // no dialog, and neither does one whose kind was never set.
  cv1::Question sign;
  sign.mutable_sign();
  EXPECT_FALSE(questionDialog(sign, {}, sent.function(), kNames));
  EXPECT_FALSE(questionDialog(cv1::Question{}, {}, sent.function(), kNames));
}

TEST(TrustDialogs, OtherTrustEvents) {
  cv1::HostKeyChanged changed;
  changed.set_host("box");
  changed.set_fingerprint("SHA256:new");
  changed.set_trusted_fingerprint("SHA256:old");
  // Both callbacks below add to this counter: Cancel leaves it at 0, Forget Old Key makes it 1 and
  // Forget Key makes it 2.
  int forgotten = 0;
  auto c = hostKeyChangedDialog(changed, [&] { ++forgotten; }, kNames);
  EXPECT_EQ(glyph(c), "\u2715");
  EXPECT_EQ(c.title, "box's host key changed");
  EXPECT_EQ(c.kicker, "Norvo refused the connection");
  EXPECT_TRUE(c.details.at(0).red);
  EXPECT_FALSE(c.details.at(1).red);
  EXPECT_EQ(titles(c), "Forget Old Key\u2026|Cancel|");
  c.actions[1].run("");
  c.actions[0].run("");
  auto f = forgetKeyDialog("box", [&] { ++forgotten; }, true);
  EXPECT_EQ(f.title, "Forget box's old key?");
  EXPECT_TRUE(f.paragraphs.at(0).ends_with("The old key is forgotten on all your devices."));
  // The forget function may be empty, because the action checks it before calling.
  EXPECT_TRUE(forgetKeyDialog("box", {}, false).paragraphs.at(0).ends_with("The old key is forgotten."));
  EXPECT_EQ(titles(f), "Cancel|Forget Key|");
  f.actions[1].run("");
  EXPECT_EQ(forgotten, 2);
  auto o = cannotOpenDialog("Router", "This host is reached over SSH.");
  EXPECT_EQ(o.title, "Router cannot be opened here");
  EXPECT_EQ(o.paragraphs, std::vector<std::string>{"This host is reached over SSH."});
  EXPECT_EQ(titles(o), "OK|");
}

}  // namespace
}  // namespace norvo::connect
