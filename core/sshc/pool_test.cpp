#include "core/sshc/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/sshc/dialer.h"
#include "core/sshc/prompter.h"
#include "core/sshc/testing/app.h"
#include "core/sshc/testing/settle.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;
using testing::App;

// Real dials to one server, counted.
class PoolIntegration : public ::testing::Test {
 protected:
  // The order matters: the hop takes its port from the running server, and the route key is
  // computed from the finished hop. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    key_ = dir_.str() + "/id";
    ASSERT_EQ(testing::run("ssh-keygen -q -t ed25519 -N '' -C pool -f " + key_).status, 0);
    // Logins finish on our side before the server counts them as finished:
    // under load its default limit of ten under way would refuse some.
    sshd_ = std::make_unique<testing::Sshd>("LogLevel VERBOSE\nMaxStartups 100");
    ASSERT_TRUE(sshd_->running()) << sshd_->log();
    // The temporary stream closes at the end of the statement, so the whole key line is on disk
    // before the first dial.
    std::ofstream(sshd_->authorizedKeys()) << testing::run("cat " + key_ + ".pub").output;
    dialer_.knownHosts = std::make_shared<KnownHosts>(dir_.str() + "/known_hosts");
    hop_.name = hop_.host = "127.0.0.1";
    hop_.port = sshd_->port();
    hop_.user = "root";
    hop_.identityFiles = {key_};
    hop_.knownHostsName = knownHostsName(hop_.host, hop_.port);
    hop_.knownHostsAddress = hop_.host + ":" + std::to_string(hop_.port);
    key = routeKey({hop_});
  }
  // Counts when the pool calls it, not when the login succeeds, so a dial that fails counts as
  // well.
  Pool::Dial dial() {
    return [this](const base::Context& ctx) {
      ++dials_;
      return dialer_.dial(ctx, {hop_}, app_);
    };
  }
  // The server's own count of logins, independent of `dials_`: it would also show a second login
  // made within one dial.
  int logins() const {
    std::string log = sshd_->log();
    int n = 0;
    for (auto at = log.find("Accepted publickey"); at != std::string::npos; at = log.find("Accepted publickey", at + 1))
      ++n;
    return n;
  }

  // Declared first and so destroyed last: the key and known_hosts files lie in it.
  base::testing::TempDir dir_{"pool"};
  std::string key_;
  std::unique_ptr<testing::Sshd> sshd_;
  Dialer dialer_;
  App app_;
  Hop hop_;
  // The pool's route key; `key_` is the path of the private key file.
  std::string key;
  std::atomic<int> dials_{0};
};

TEST_F(PoolIntegration, TwentyRequestsAtOnceShareOneLogin) {
  Pool pool;
  std::vector<std::thread> requests;
  // Each slot starts as a failure, so one that is never filled fails the check below. Each thread
  // writes only its own slot, which needs no lock while the vector keeps its size.
  std::vector<base::Result<Pool::Lease>> leases(20, base::fail("not run"));
  for (int i = 0; i < 20; ++i)
    requests.emplace_back([&, i] { leases[i] = pool.get(base::Context::background(), key, dial()); });
  for (auto& r : requests) r.join();
  for (const auto& lease : leases) {
    ASSERT_TRUE(lease) << lease.error().text();
    EXPECT_EQ(lease->client, leases[0]->client);
  }
  EXPECT_EQ(dials_, 1);
  EXPECT_TRUE(sshd_->waitLog("Accepted publickey"));
  EXPECT_EQ(logins(), 1);
  EXPECT_TRUE(pool.holds(key));
  EXPECT_EQ(pool.routes().size(), 1u);
  // Released only now, so that the checks above see a held client and not a lingering one.
  for (auto& lease : leases) lease->release();
}

TEST_F(PoolIntegration, AFailedDialMakesTheWaitingRequestDialAgain) {
  Pool pool;
  std::mutex mu;
  std::condition_variable cv;
  bool fail = false;
  base::Result<Pool::Lease> first = base::fail("not run"), second = base::fail("not run");
  std::thread starter([&] {
    first = pool.get(base::Context::background(), key, [&](const base::Context&) -> base::Result<std::shared_ptr<Client>> {
      std::unique_lock lock(mu);
      // Counted under `mu`, so the wait below can't miss the change. The dial then hangs until
      // `fail` is set.
      ++dials_;
      cv.notify_all();
      cv.wait(lock, [&] { return fail; });
      return base::fail("the first dial failed");
    });
  });
  {
    // Once the count is 1 the starter owns the dial; the second request, started after this, can't
    // be the one that gets the failing lambda.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return dials_ == 1; });
  }
  // The second request finds the dial running, or (on a slow machine) no
  // entry at all once it failed: either way it dials for itself.
  std::thread waiter([&] { second = pool.get(base::Context::background(), key, dial()); });
  {
    std::lock_guard lock(mu);
    fail = true;
  }
  cv.notify_all();
  starter.join();
  waiter.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "the first dial failed");
  ASSERT_TRUE(second) << second.error().text();
  // One counted by the failing lambda, one by `dial()`.
  EXPECT_EQ(dials_, 2);
  second->release();
}

// The user cancelled the login a dial asked for: the requests that waited
// for that dial end cancelled too, and none asks the user again.
TEST_F(PoolIntegration, ACancelledLoginIsTheAnswerOfTheWaitingRequestsToo) {
  Pool pool;
  std::mutex mu;
  std::condition_variable cv;
  bool cancel = false;
  base::Result<Pool::Lease> first = base::fail("not run"), second = base::fail("not run");
  std::thread starter([&] {
    first = pool.get(base::Context::background(), key, [&](const base::Context&) -> base::Result<std::shared_ptr<Client>> {
      std::unique_lock lock(mu);
      // This dial doesn't touch `dials_`, so any count at the end comes from the waiting request.
      cv.wait(lock, [&] { return cancel; });
      return std::unexpected(errCancelled());
    });
  });
  std::thread waiter([&] {
    while (!pool.holds(key)) std::this_thread::yield();
    second = pool.get(base::Context::background(), key, dial());
  });
  // The login may be cancelled only once the other request really waits: one that came after the
  // failure would find no entry and dial for itself. The deadline keeps a broken pool from
  // spinning here forever.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pool.waitingFor(key) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(pool.waitingFor(key), 1);
  {
    std::lock_guard lock(mu);
    cancel = true;
  }
  cv.notify_all();
  starter.join();
  waiter.join();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_TRUE(isCancelled(second.error()));
  EXPECT_EQ(dials_, 0) << "the waiting request dialled again";
  EXPECT_FALSE(pool.holds(key));
}

TEST_F(PoolIntegration, AReleasedClientLingersThenCloses) {
  Pool pool(300ms);
  auto lease = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(lease) << lease.error().text();
  auto client = lease->client;
  lease->release();
  lease->release();  // counts once
  // Asked for within the linger, so the pool lends the same client and the dial count stays at 1.
  auto again = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->client, client);
  EXPECT_EQ(dials_, 1);
  // Released again: after the linger the client closes and leaves the pool.
  again->release();
  EXPECT_TRUE(client->done().waitFor(30s));
  auto fresh = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->client, client);
  EXPECT_EQ(dials_, 2);
  fresh->release();
}

TEST_F(PoolIntegration, ATwiceReleasedHandleLeavesTheOtherHolding) {
  // With no linger a miscounted release shows at once: two holders make 2 refs, and if both of a's
  // releases counted, 0 would be left and the client would close under b.
  Pool pool(0ms);
  auto a = pool.get(base::Context::background(), key, dial());
  auto b = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(a && b);
  a->release();
  a->release();
  // b still holds it: no linger starts, so nothing closes it.
  EXPECT_FALSE(a->client->done().waitFor(500ms));
  b->release();
  EXPECT_TRUE(a->client->done().waitFor(30s));
}

TEST_F(PoolIntegration, AClosedClientLeavesAtOnceAndCloseEmptiesThePool) {
  Pool pool;
  auto lease = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(lease);
  // Closed behind the pool's back while the lease is still out: the entry must go although its
  // refs are not 0.
  lease->client->close();
  EXPECT_FALSE(pool.holds(key));
  EXPECT_TRUE(pool.routes().empty());
  auto next = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(next);
  EXPECT_NE(next->client, lease->client);
  lease->release();  // a harmless second close

  // `next` is still held here; closing the pool doesn't wait for leases to come back.
  pool.close();
  EXPECT_TRUE(next->client->done().done());
  EXPECT_TRUE(pool.routes().empty());
  // A closed pool is empty, not finished: the next request dials again, the third dial of this
  // test.
  auto after = pool.get(base::Context::background(), key, dial());
  ASSERT_TRUE(after);
  EXPECT_EQ(dials_, 3);
  next->release();
  after->release();
}

// Fifty pooled clients, one of them frozen: every probe goes out at once,
// so the check takes about its time once, not once per client.
TEST_F(PoolIntegration, CheckClosesTheFrozenAndKeepsTheLive) {
  // A server of its own for the clients to be frozen, so that stopping its connections leaves the
  // live ones running.
  testing::Sshd other("LogLevel VERBOSE");
  ASSERT_TRUE(other.running());
  std::ofstream(other.authorizedKeys()) << testing::run("cat " + key_ + ".pub").output;
  Hop second = hop_;
  second.port = other.port();
  second.knownHostsName = knownHostsName(second.host, second.port);
  Pool pool;
  constexpr int kLive = 49;
  std::vector<base::Result<Pool::Lease>> live(kLive, base::fail("not dialled"));
  {
    std::vector<std::thread> dials;
    for (int t = 0; t < 7; ++t)
      dials.emplace_back([&, t] {
        // Thread t takes every seventh slot: thread 0 fills 0, 7, ... 42, so 7 threads fill all 49
        // without sharing one. The number added to the key makes each a route of its own to the
        // pool, though every dial goes to the same server.
        for (int i = t; i < kLive; i += 7) live[i] = pool.get(base::Context::background(), key + std::to_string(i), dial());
      });
    for (auto& t : dials) t.join();
  }
  // Several frozen ones, so that probes run one after another would take
  // their sum: the check must take about one timeout, not kFrozen of them.
  constexpr int kFrozen = 6;
  constexpr auto kTimeout = 1000ms;
  std::vector<Pool::Lease> frozen;
  for (int i = 0; i < kFrozen; ++i) {
    auto lease = pool.get(base::Context::background(), routeKey({second}) + std::to_string(i),
                          [&](const base::Context& ctx) { return dialer_.dial(ctx, {second}, app_); });
    ASSERT_TRUE(lease) << lease.error().text();
    // Its post-login messages can trail the login.
    ASSERT_TRUE(testing::settle(*lease->client));
    frozen.push_back(std::move(*lease));
  }
  for (const auto& lease : live) ASSERT_TRUE(lease) << lease.error().text();
  // Stopped processes keep their sockets open, so only a probe left unanswered can tell that these
  // clients are dead.
  other.signalConnections("STOP");
  const auto began = std::chrono::steady_clock::now();
  pool.check(kTimeout);
  const auto took = std::chrono::steady_clock::now() - began;
  // A frozen client can't be given up before the full timeout, so a shorter check would mean that
  // it didn't wait for the answers.
  EXPECT_GE(took, kTimeout);
  // 6 * 1000 ms / 2 = 3000 ms: room for a slow machine, yet well below the 6000 ms that probes run
  // in turn would take.
  EXPECT_LT(took, kFrozen * kTimeout / 2);
  for (const auto& lease : frozen) EXPECT_TRUE(lease.client->done().done());
  for (const auto& lease : live) EXPECT_FALSE(lease->client->done().done());
  EXPECT_EQ(pool.routes().size(), static_cast<std::size_t>(kLive));
  other.signalConnections("CONT");
  for (auto& lease : live) lease->release();
  for (auto& lease : frozen) lease.release();
}

TEST_F(PoolIntegration, AWaitingRequestEndsWithItsContext) {
  Pool pool;
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  // Holds the key in its dialling state until `go` is set, which happens only after the other
  // request has returned.
  std::thread slow([&] {
    auto lease = pool.get(base::Context::background(), key, [&](const base::Context& ctx) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
      return dialer_.dial(ctx, {hop_}, app_);
    });
    ASSERT_TRUE(lease);
    lease->release();
  });
  while (!pool.holds(key)) std::this_thread::yield();
  auto ctx = base::Context::withCancel(base::Context::background());
  // Cancelled before the request starts. If the pool waited for the dial regardless, this test
  // would hang, since `go` is still false.
  ctx.cancel();
  auto waited = pool.get(ctx, key, dial());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), base::kContextCanceled);
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  // The slow request still gets its client: the cancelled context belonged to the waiting request
  // alone.
  slow.join();
}

}  // namespace
}  // namespace norvo::sshc
