// The Known Hosts page's lists: known_hosts groups and titles, and the
// trusted keys' search, order, changed marks, names and notes.
#include "connect/known_hosts_list.h"

#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"
#include "connect/testing/scripted_sync.h"

namespace norvo::connect {
namespace {

using testing::savedHost;

// kFp1 is the fingerprint of kKey1. In text order kKey2 comes before kKey1: the two first differ
// at "E" against "L", which the order tests rely on.
constexpr const char* kKey1 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILDzwFSEZhMHiiQm0VJjVEImPjB/NLmvQ9kwdXGU4+0j";
constexpr const char* kFp1 = "SHA256:qsbqXTpchQyLLKZ2OBymBML9g7qDGHrwtPVKvyr92xg";
constexpr const char* kKey2 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEnie1y7GBjTGhmN8s9ucgcO3IoWMgqtyvbFE7RR5On6";
constexpr const char* kKey3 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJrdnLUkJ1DRhp5cpxaXyl6B+6WJ6oU6neIuVoiJDxrV";

// The fingerprint is just the algorithm's name behind a prefix, enough for grouping, which does
// not read it. An empty marker stands for a line without one.
cv1::KnownHostEntry entry(std::string hosts, std::string algorithm, std::string marker = "") {
  cv1::KnownHostEntry e;
  e.set_hosts(std::move(hosts));
  e.set_algorithm(algorithm);
  e.set_fingerprint("SHA256:" + algorithm);
  e.set_marker(std::move(marker));
  return e;
}

// Eight entries make six groups. The three unmarked box lines meet in the first group although
// others stand between them, the "@revoked" line with the same patterns stays apart, and the two
// identical hashed names are not merged.
TEST(KnownHostGroups, LinesGroupByMarkerAndPatternsButHashedHostsStandAlone) {
  const std::vector<cv1::KnownHostEntry> entries = {
      entry("box,10.0.0.2", "ssh-ed25519"),
      entry("|1|abc=|def=", "ssh-ed25519"),
      entry("box,10.0.0.2", "ssh-rsa"),
      entry("box,10.0.0.2", "ssh-rsa", "@revoked"),
      entry("|1|abc=|def=", "ssh-rsa"),
      entry("*.corp", "ssh-ed25519", "@cert-authority"),
      entry("box,10.0.0.2", "ecdsa-sha2-nistp256"),
      entry("|1|xyz=|uvw=", "ssh-ed25519"),
  };
  std::vector<std::pair<std::string, std::string>> got;  // title, algorithms
  for (const auto& g : knownHostGroups(entries)) {
    std::string algorithms;
    // A space follows every algorithm, the last one too, so the expected texts end in a space.
    for (const auto& line : g.lines) algorithms += line.algorithm() + " ";
    got.emplace_back(knownHostGroupTitle(g), algorithms);
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"box,10.0.0.2", "ssh-ed25519 ssh-rsa ecdsa-sha2-nistp256 "},
      {"a hashed host", "ssh-ed25519 "},
      {"@revoked box,10.0.0.2", "ssh-rsa "},
      {"a hashed host", "ssh-rsa "},
      {"@cert-authority *.corp", "ssh-ed25519 "},
      {"a hashed host", "ssh-ed25519 "},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(knownHostGroups({}).empty());
}

class TrustedKeyRows : public testing::ModelTest {
 protected:
  // The keys go in out of order so that the sort has work to do. Hosts 1 and 3 share address and
  // title, alpha has two keys, and gamma's key is not valid base64, which leaves its fingerprint
  // empty.
  void SetUp() override {
    hosts::HostBook book;
    book.hosts = {savedHost(1, "alpha"), savedHost(2, "Beta"), savedHost(3, "alpha")};
    book.hosts[0].label = "Build Box";
    book.hosts[2].label = "Build Box";  // the same title twice is named once
    book.hosts[1].label = "Web";
    make(book).setTrustedKeys({{"alpha", kKey2}, {"gamma", "ssh-ed25519 not*base64"}, {"Beta", kKey3},
                               {"alpha", kKey1}});
  }
  // Reduces rows to host names, with "1" added for kKey1, so the order of alpha's two keys shows
  // in the result.
  std::vector<std::string> hostsFor(std::string_view search) {
    std::vector<std::string> out;
    for (const auto& row : trustedKeyRows(*model_, sources_, search))
      out.push_back(row.key.host + (row.key.key == kKey1 ? "1" : ""));
    return out;
  }
  KeyRecords records_;
  testing::ScriptedSync sync_;
  // Starts without sync; the note tests pass sources of their own.
  TrustedKeySources sources_{&records_, nullptr, false};
};

TEST_F(TrustedKeyRows, SearchFindsByHostNameOrExactFingerprint) {
  using V = std::vector<std::string>;
  struct Case {
    std::string search;
    V want;
  };
  // The fingerprint slice skips the seven characters of "SHA256:" and takes the next ten, so a
  // match in the middle counts. "build box" and "web" match saved-host titles rather than
  // addresses, and the blank search trims to nothing and lists every key.
  const std::vector<Case> cases = {
      {"", {"Beta", "alpha", "alpha1", "gamma"}},  // plain byte order: capitals first
      {" \t ", {"Beta", "alpha", "alpha1", "gamma"}},
      {"ALPH", {"alpha", "alpha1"}},
      {"SHA256:", {"Beta", "alpha", "alpha1"}},  // a key that does not read has no fingerprint
      {"sha256:", {}},
      {std::string(kFp1).substr(7, 10), {"alpha1"}},
      {"build box", {"alpha", "alpha1"}},
      {"web", {"Beta"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hostsFor(c.search), c.want) << "search '" << c.search << "'";
}

TEST_F(TrustedKeyRows, ChangedKeysComeFirstWithTheirMark) {
  cv1::HostKeyChanged changed;
  // gamma sorts last by host name, so finding it first shows that the changed mark outranks the
  // name.
  changed.set_host("gamma");
  records_.recordRefused(changed, "", std::chrono::system_clock::now());
  const auto rows = trustedKeyRows(*model_, sources_, "");
  // Stops the test here on a wrong count, before the rows are indexed.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].key.host, "gamma");
  EXPECT_TRUE(rows[0].changed);
  EXPECT_EQ(rows[0].note, "key changed");
  EXPECT_EQ(rows[0].fingerprint, "");
  EXPECT_FALSE(rows[1].changed);
  EXPECT_EQ(rows[1].names, "Web");
  // Two saved hosts carry this title, yet it appears once.
  EXPECT_EQ(rows[3].names, "Build Box");
  // Rows 2 and 3 are both alpha: kKey2 first, then kKey1.
  EXPECT_EQ(rows[3].fingerprint, kFp1) << "the two keys of alpha in key text order";
  EXPECT_EQ(rows[3].algorithm, "ED25519");
}

TEST_F(TrustedKeyRows, TrustNotesSayWhereAndWhen) {
  const auto when = std::chrono::system_clock::from_time_t(1781611200);  // mid-June 2026
  // kKey2 gets no trust record, so its note falls back to the synced flag; Beta's record has no
  // device, so its note is the date alone.
  sync_.trusts = {{{"alpha", kKey1}, {when, "Studio"}}, {{"Beta", kKey3}, {when, ""}}};
  // A missing row yields "?", which matches no expected note and so fails the comparison.
  auto noteOf = [&](const TrustedKeySources& s, const std::string& host, const char* key) {
    for (const auto& row : trustedKeyRows(*model_, s, ""))
      if (row.key.host == host && row.key.key == key) return row.note;
    return std::string("?");
  };
  const std::string date = abbreviatedDate(when);
  // The day depends on the local time zone, so only month and year are checked.
  EXPECT_TRUE(date.starts_with("Jun ") && date.ends_with(", 2026")) << date;
  EXPECT_EQ(noteOf({&records_, nullptr, false}, "alpha", kKey1), "on this device");
  EXPECT_EQ(noteOf({&records_, &sync_, true}, "alpha", kKey1), date + " · Studio");
  EXPECT_EQ(noteOf({&records_, &sync_, true}, "Beta", kKey3), date);
  EXPECT_EQ(noteOf({&records_, &sync_, true}, "alpha", kKey2), "synced");
  EXPECT_EQ(noteOf({&records_, &sync_, false}, "alpha", kKey2), "on this device");
}

TEST(KnownHostsTexts, SubtitleEmptyTextsAndForgetDialog) {
  EXPECT_EQ(knownHostsSubtitle("Norvo", false), "Host keys Norvo trusts");
  EXPECT_EQ(knownHostsSubtitle("Norvo", true), "Host keys Norvo trusts · synced to your devices");
  EXPECT_EQ(trustedKeysEmptyText("Norvo", ""),
            "Norvo has not trusted a host key yet. The first connection to a host asks.");
  // The text looks at the search as typed, so blanks count as a search here.
  EXPECT_EQ(trustedKeysEmptyText("Norvo", "  "), "No trusted host matches.");
  int forgotten = 0;
  for (bool synced : {false, true}) {
    auto c = forgetTrustedKeyDialog("box", kKey1, synced, [&] { ++forgotten; });
    EXPECT_EQ(c.title, "Forget box's key?");
    // The lead keeps its closing space even when no second sentence follows.
    const std::string lead = "The next connection to box asks you to trust the key it presents. ";
    EXPECT_EQ(c.paragraphs, std::vector<std::string>{synced ? lead + "The key is forgotten on all your devices." : lead});
    ASSERT_EQ(c.details.size(), 1u);
    EXPECT_EQ(c.details[0].value, kFp1);
    ASSERT_EQ(c.actions.size(), 2u);
    c.actions[0].run("");
    // Cancel must leave the count alone: it is still 0 in the first round and 1 in the second,
    // where the first round's forget has already counted.
    EXPECT_EQ(forgotten, synced ? 1 : 0);
    c.actions[1].run("");
  }
  EXPECT_EQ(forgotten, 2);
}

TEST(KeyRecords, NewestFirstOnePerHostAndForgettingTellsOnlyWhenOneWent) {
  KeyRecords records;
  int told = 0;
  auto sub = records.subscribe([&] { ++told; });
  cv1::HostKeyChanged a, b;
  a.set_host("a");
  b.set_host("b");
  const auto now = std::chrono::system_clock::now();
  records.recordRefused(a, "", now);
  records.recordRefused(b, "", now);
  // A second refusal for "a" replaces the first and moves to the front: there are still two
  // records, and "a" now stands before "b".
  a.set_fingerprint("newer");
  records.recordRefused(a, "", now);
  ASSERT_EQ(records.refused().size(), 2u);
  EXPECT_EQ(records.refused()[0].host, "a");
  EXPECT_EQ(records.refused()[0].presented, "newer");
  // Drops the calls made while recording, so the checks below count just those from forgetting.
  told = 0;
  // Forgetting an unknown host changes nothing and must not call the subscriber.
  records.forgetRefused("nobody");
  EXPECT_EQ(told, 0);
  records.forgetRefused("a");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(records.refused().size(), 1u);
}

}  // namespace
}  // namespace norvo::connect
