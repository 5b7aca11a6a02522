// The trust marks between the core's reports and sync, played as scripts of
// reports, arrivals and removals against a core the test speaks for.
#include <gtest/gtest.h>

#include <filesystem>

#include "appsync/testing/app_sync_fixture.h"

namespace norvo::appsync {
namespace {

using sync::TrustedKey;

const TrustedKey kAlpha{"alpha.example", "ssh-ed25519 AAAAalpha"};
const TrustedKey kBeta{"[beta.example]:2222", "ssh-ed25519 AAAAbeta/+"};
const TrustedKey kGamma{"gamma.example", "ecdsa-sha2-nistp256 AAAAgamma"};
const sync::KeyTrust kFromOther{hosts::Date{700'000'000.25}, "Grace's desktop"};
constexpr char kHere[] = "Ada's laptop";

// One step of a script: the core reports `keys` answering `id`, or keys
// arrive through sync (each with `mark` when given), or are removed there.
struct TrustStep {
  enum class Kind { kReport, kArrive, kRemove } kind;
  std::vector<TrustedKey> keys;
  std::uint64_t id = 0;
  std::optional<sync::KeyTrust> mark;
};
TrustStep reportOf(std::vector<TrustedKey> keys, std::uint64_t id = 0) {
  return {TrustStep::Kind::kReport, std::move(keys), id, {}};
}
TrustStep arrive(std::vector<TrustedKey> keys, std::optional<sync::KeyTrust> mark = {}) {
  return {TrustStep::Kind::kArrive, std::move(keys), 0, mark};
}
TrustStep removeKey(TrustedKey key) { return {TrustStep::Kind::kRemove, {std::move(key)}, 0, {}}; }

struct TrustCase {
  std::string name;
  std::vector<TrustStep> steps;
  std::vector<TrustedKey> forCore;
  // Each marked key and the device of its mark.
  std::vector<std::pair<TrustedKey, std::string>> marks;
};

class TrustMarksTest : public testing::AppSyncTest {
 protected:
  void run(AppSync& s, const TrustStep& step) {
    if (step.kind == TrustStep::Kind::kReport) return report(step.keys, step.id);
    std::vector<sync::SyncedItem> items;
    for (const auto& k : step.keys) items.push_back(sync::SyncedItem::hostKey(k, step.mark));
    if (step.kind == TrustStep::Kind::kArrive) s.apply(items, {}, sync::SyncZone::personal());
    else s.apply({}, items, sync::SyncZone::personal());
  }
};

TEST_F(TrustMarksTest, ScriptsOfReportsAndRequests) {
  const std::vector<TrustCase> cases = {
      {"a trust and then a forget of one key leave it out",
       {reportOf({kAlpha}), arrive({kBeta}), removeKey(kBeta)},
       {kAlpha},
       {}},
      {"a forget and then a trust of one key keep it",
       {reportOf({kAlpha, kBeta}), removeKey(kBeta), arrive({kBeta})},
       {kAlpha, kBeta},
       {}},
      {"a pending forget hides the key, a pending trust shows one",
       {reportOf({kAlpha}), removeKey(kAlpha), arrive({kGamma})},
       {kGamma},
       {}},
      {"report 2 answers requests 1 and 2; a key the core could not read is gone",
       {reportOf({}), arrive({kAlpha}), arrive({kBeta}, kFromOther), reportOf({kAlpha}, 2)},
       {kAlpha},
       {}},
      {"a later report 1 answers nothing: request 3 stays pending",
       {reportOf({}), arrive({kAlpha}), arrive({kBeta}), reportOf({kAlpha, kBeta}, 2), arrive({kGamma}),
        reportOf({kAlpha, kBeta}, 1)},
       {kAlpha, kBeta, kGamma},
       {}},
      {"a confirmed arrival keeps the mark it came with and gets none here",
       {reportOf({kAlpha}), arrive({kBeta}, kFromOther), reportOf({kAlpha, kBeta}, 1)},
       {kAlpha, kBeta},
       {{kBeta, "Grace's desktop"}}},
      {"a key the user trusts after the first report is marked here; id 0 repeating marks nothing more",
       {reportOf({kAlpha}), reportOf({kAlpha, kGamma}), reportOf({kAlpha, kGamma})},
       {kAlpha, kGamma},
       {{kGamma, kHere}}},
      {"a key reported while its trust request is pending is not marked here",
       {reportOf({kAlpha}), arrive({kBeta}), reportOf({kAlpha, kBeta}), reportOf({kAlpha, kBeta}, 1)},
       {kAlpha, kBeta},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(trustPath());
    AppSync& s = make();
    for (const auto& step : c.steps) run(s, step);
    EXPECT_EQ(s.keysForCore(), c.forCore);
    // The connect model hears the keys at each report.
    if (c.steps.back().kind == TrustStep::Kind::kReport) {
      std::vector<connect::TrustedKey> shown;
      for (const auto& k : c.forCore) shown.push_back({k.host, k.key});
      EXPECT_EQ(connect_.trustedKeys(), shown);
    }
    ASSERT_EQ(s.trustTable().size(), c.marks.size());
    for (const auto& [key, device] : c.marks) {
      ASSERT_TRUE(s.trustTable().contains(key)) << key.host;
      EXPECT_EQ(s.trustTable().at(key).device, device);
    }
  }
}

// Arrivals reach the core as one numbered trust request per batch and one
// forget request per removed key; the file holds the arrived marks.
TEST_F(TrustMarksTest, ArrivalsBecomeNumberedRequestsAndMarksAreKept) {
  AppSync& s = make();
  report({kAlpha});
  const sync::KeyTrust own{hosts::Date{1.0}, "this one"};
  s.apply({sync::SyncedItem::hostKey(kAlpha, own)}, {}, sync::SyncZone::personal());
  // An arriving mark never replaces a held one.
  s.apply({sync::SyncedItem::hostKey(kAlpha, kFromOther), sync::SyncedItem::hostKey(kBeta, kFromOther)},
          {sync::SyncedItem::hostKey(kGamma)}, sync::SyncZone::personal());
  const auto trusts = sent_->of(cv1::AppToCore::kTrustHostKeys);
  ASSERT_EQ(trusts.size(), 2u);
  EXPECT_EQ(trusts[0].trust_host_keys().request_id(), 1u);
  EXPECT_EQ(trusts[1].trust_host_keys().request_id(), 2u);
  ASSERT_EQ(trusts[1].trust_host_keys().keys_size(), 2);
  EXPECT_EQ(trusts[1].trust_host_keys().keys(1).host(), kBeta.host);
  const auto forgets = sent_->of(cv1::AppToCore::kForgetHostKey);
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_EQ(forgets[0].forget_host_key().request_id(), 3u);
  EXPECT_EQ(forgets[0].forget_host_key().key(), kGamma.key);
  EXPECT_EQ(s.trustTable().at(kAlpha), own);
  // The marks are in the file, as the next start reads them.
  sync_.reset();
  AppSync& again = make();
  EXPECT_EQ(again.trustTable().at(kAlpha), own);
  EXPECT_EQ(again.trustTable().at(kBeta), kFromOther);
}

// Marks read from the file for keys the core does not report are dropped at
// the first report, and the file is written then and not at a report that
// changes no mark.
TEST_F(TrustMarksTest, TheFirstReportDropsMarksOfUnreportedKeysAndRewritesOnlyThen) {
  folder_.write("key-trust.json", encodeTrust({{kAlpha, kFromOther}, {kBeta, kFromOther}}));
  AppSync& s = make();
  EXPECT_EQ(s.trustTable().size(), 2u);
  report({kAlpha, kGamma});
  EXPECT_EQ(s.trustTable(), (TrustTable{{kAlpha, kFromOther}}));
  ASSERT_TRUE(std::filesystem::exists(trustPath()));
  EXPECT_EQ(decodeTrust(base::readFile(trustPath()).value()).value(), s.trustTable());
  std::filesystem::remove(trustPath());
  report({kAlpha, kGamma});
  EXPECT_FALSE(std::filesystem::exists(trustPath()));
}

// The Known Hosts page reads when and where each key was trusted.
TEST_F(TrustMarksTest, ThePageReadsMarksAsTimes) {
  folder_.write("key-trust.json", encodeTrust({{kAlpha, kFromOther}}));
  AppSync& s = make();
  const auto mark = s.trust({kAlpha.host, kAlpha.key});
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->device, "Grace's desktop");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(mark->trusted.time_since_epoch()).count(),
            (978'307'200'000LL + 700'000'000'250LL));
  EXPECT_FALSE(s.trust({kBeta.host, kBeta.key}));
}

}  // namespace
}  // namespace norvo::appsync
