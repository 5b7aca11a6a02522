#include "core/sshc/pool.h"

#include <vector>

#include "base/thread.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {

struct Pool::Entry {
  base::Context ready = base::Context::withCancel(base::Context::background());
  std::shared_ptr<Client> client;     // set once the dial succeeded
  std::optional<base::Error> cancelled;  // Pool::mu_: the user cancelled the login the dial asked for
  int waiting = 0;                        // Pool::mu_: requests waiting for the dial
  int refs = 1;                       // Pool::mu_
  std::optional<base::Timer> linger;  // Pool::mu_
  base::Context::Subscription closed;  // Pool::mu_: removes the entry when the client closes
};

struct Pool::Closer {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // mu
  bool stopping = false;                    // mu
  bool orphaned = false;  // mu: the pool ended on the closer thread; what is left is dropped, not run
  base::Thread thread;    // none when the system refused it: tasks then run where they are handed in

  void run() {
    for (;;) {
      std::function<void()> task;
      std::deque<std::function<void()>> dropped;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (orphaned) dropped.swap(tasks);
        if (orphaned || tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

Pool::Pool(base::Clock::duration linger) : linger_(linger), closer_(std::make_shared<Closer>()) {
  if (auto thread = base::Thread::start([closer = closer_] { closer->run(); })) closer_->thread = std::move(*thread);
}

Pool::~Pool() {
  close();
  if (!closer_->thread.joinable()) return;
  const bool onCloser = closer_->thread.id() == std::this_thread::get_id();
  {
    std::lock_guard lock(closer_->mu);
    closer_->stopping = true;
    closer_->orphaned = onCloser;
  }
  closer_->cv.notify_all();
  // On its own thread the closer cannot be waited for; it ends once the
  // task that let go of the pool returns, touching only what it shares.
  if (onCloser)
    closer_->thread.detach();
  else
    closer_->thread.join();
}

void Pool::later(std::function<void()> task) {
  if (!closer_->thread.joinable()) return task();
  {
    std::lock_guard lock(closer_->mu);
    closer_->tasks.push_back(std::move(task));
  }
  closer_->cv.notify_all();
}

base::Result<Pool::Lease> Pool::get(const base::Context& ctx, const std::string& key, const Dial& dial) {
  std::shared_ptr<Entry> held;
  while (!held) {
    std::unique_lock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      auto entry = std::make_shared<Entry>();
      entries_[key] = entry;
      lock.unlock();
      auto client = dial(ctx);
      lock.lock();
      if (!client) {
        if (auto at = entries_.find(key); at != entries_.end() && at->second == entry) unfile(at);
        if (isCancelled(client.error()) && !ctx.done()) entry->cancelled = client.error();
        entry->ready.cancel();
        return std::unexpected(client.error());
      }
      entry->client = *client;
      dropWhenDone(entry, key);
      entry->ready.cancel();
      held = entry;
      break;
    }
    auto entry = it->second;
    if (!entry->ready.done()) {
      ++entry->waiting;
      lock.unlock();
      auto wake = base::Context::withCancel(ctx);
      auto sub = entry->ready.onDone([wake] { wake.cancel(); });
      wake.wait();
      lock.lock();
      --entry->waiting;
      if (!entry->ready.done()) return std::unexpected(*ctx.err());
      if (entry->cancelled) return std::unexpected(*entry->cancelled);
    }
    bool filed = [&] {
      auto at = entries_.find(key);
      return at != entries_.end() && at->second == entry;
    }();
    if (filed && entry->client && entry->client->lifetime().done()) {
      unfile(entries_.find(key));
      filed = false;
    }
    if (filed && entry->client) {
      ++entry->refs;
      if (entry->linger) {
        entry->linger->stop();
        entry->linger.reset();
      }
      held = entry;
      break;
    }
    lock.unlock();
    if (auto err = ctx.err()) return std::unexpected(*err);
  }
  auto once = std::make_shared<std::once_flag>();
  Lease lease{held->client, [this, held, key, once] { std::call_once(*once, [&] { release(held, key); }); }, key};
  return lease;
}

void Pool::release(const std::shared_ptr<Entry>& entry, const std::string& key) {
  {
    std::lock_guard lock(mu_);
    if (--entry->refs > 0) return;
    // Only a filed entry lingers: every removal stops its timer, so none
    // runs once the pool is gone.
    auto at = entries_.find(key);
    if (at != entries_.end() && at->second == entry) {
      entry->linger.emplace(linger_, [this, entry, key] { later([this, entry, key] { lingerEnd(entry, key); }); });
      return;
    }
  }
  // Already out of the pool (closed, or the pool closed): a second, harmless close.
  if (entry->client) entry->client->close();
}

void Pool::unfile(std::map<std::string, std::shared_ptr<Entry>>::iterator at) {
  if (at->second->linger) at->second->linger->stop();
  entries_.erase(at);
}

void Pool::lingerEnd(const std::shared_ptr<Entry>& entry, const std::string& key) {
  {
    std::lock_guard lock(mu_);
    if (entry->refs > 0) return;
    if (auto at = entries_.find(key); at != entries_.end() && at->second == entry) entries_.erase(at);
  }
  entry->client->close();
}

void Pool::dropWhenDone(const std::shared_ptr<Entry>& entry, const std::string& key) {
  std::weak_ptr<Entry> weak = entry;
  entry->closed = entry->client->done().onDone([this, weak, key] {
    later([this, weak, key] {
      auto gone = weak.lock();
      if (!gone) return;
      std::lock_guard lock(mu_);
      if (auto at = entries_.find(key); at != entries_.end() && at->second == gone) unfile(at);
    });
  });
}

int Pool::waitingFor(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->waiting;
}

bool Pool::holds(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  const auto& entry = it->second;
  if (!entry->ready.done()) return true;
  return entry->client && !entry->client->lifetime().done();
}

std::map<std::string, std::shared_ptr<Client>> Pool::routes() const {
  std::map<std::string, std::shared_ptr<Client>> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, entry] : entries_)
    if (entry->ready.done() && entry->client && !entry->client->lifetime().done()) out[key] = entry->client;
  return out;
}

void Pool::check(std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, entry] : entries_)
      if (entry->ready.done() && entry->client) clients.push_back(entry->client);
  }
  // A probe the system gives no thread runs here, once the others are under
  // way: slower, but every connection is still checked.
  std::vector<base::Thread> probes;
  std::vector<std::shared_ptr<Client>> here;
  for (const auto& client : clients) {
    if (auto probe = base::Thread::start([client, timeout] { client->check(timeout); })) probes.push_back(std::move(*probe));
    else here.push_back(client);
  }
  for (const auto& client : here) client->check(timeout);
  for (auto& probe : probes) probe.join();
}

void Pool::close() {
  std::map<std::string, std::shared_ptr<Entry>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(entries_);
  }
  for (const auto& [key, entry] : taken) {
    {
      // A linger timer would close the client later anyway; stopped here,
      // none runs after the pool is gone.
      std::lock_guard lock(mu_);
      if (entry->linger) entry->linger->stop();
    }
    if (entry->ready.done() && entry->client) entry->client->close();
  }
}

}  // namespace norvo::sshc
