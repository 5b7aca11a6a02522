// The core's one pool of logged-in clients, by route key: the first request
// for a key dials, requests that come while it dials wait for that dial,
// later requests share the client, and a client nobody holds stays open for
// a linger time so a terminal that closes and reopens does not log in again.
//
// Each key passes through: absent -> dialling (entry filed, not ready) ->
// ready and held (refs > 0) -> ready and lingering (refs 0, timer set) ->
// removed. A failed dial goes straight to removed, and so does a ready
// entry whose client has started closing, whatever its refs: a request
// never gets a client whose stream is known to have ended. A dial failure reaches only
// the request that started the dial; the waiting ones dial again, unless
// the user cancelled that login: then they end cancelled too, rather than
// ask the user again at once.
//
// One lock guards the entries; it is never held while dialling, waiting,
// probing or closing a client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/timer.h"
#include "core/sshc/client.h"

namespace norvo::sshc {

inline constexpr std::chrono::seconds kPoolLinger{10};

class Pool {
 public:
  using Dial = std::function<base::Result<std::shared_ptr<Client>>(const base::Context&)>;
  // A client lent out, and the action that gives it back: the first run counts, later ones do nothing.
  struct Lease {
    std::shared_ptr<Client> client;
    std::function<void()> release;
    std::string key;  // the route's
  };

  explicit Pool(base::Clock::duration linger = kPoolLinger);
  // Closes every client and waits for the pool's own tasks.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The client of `key`, dialled with `dial` under `ctx` when there is none.
  [[nodiscard]] base::Result<Lease> get(const base::Context& ctx, const std::string& key, const Dial& dial);
  // True while a dial for `key` runs, or while its client is ready and open.
  bool holds(const std::string& key) const;
  // How many requests wait for the dial of `key` under way; for tests.
  int waitingFor(const std::string& key) const;
  // Every ready client that has not started closing.
  std::map<std::string, std::shared_ptr<Client>> routes() const;
  // Probes every ready client at once; returns when all probes are done.
  void check(std::chrono::milliseconds timeout);
  // Empties the pool and closes every ready client.
  void close();

 private:
  struct Entry;
  void release(const std::shared_ptr<Entry>& entry, const std::string& key);
  // Takes an entry out of the map and stops its linger; under mu_.
  void unfile(std::map<std::string, std::shared_ptr<Entry>>::iterator at);
  void lingerEnd(const std::shared_ptr<Entry>& entry, const std::string& key);
  void dropWhenDone(const std::shared_ptr<Entry>& entry, const std::string& key);
  // Runs `task` on the pool's closer thread (a timer's callback must not block).
  void later(std::function<void()> task);

  const base::Clock::duration linger_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // mu_
  // The closer thread's queue, which the thread shares: a task's captures
  // may hold the last reference to what owns the pool, so the pool can end
  // on that very thread.
  struct Closer;
  std::shared_ptr<Closer> closer_;
};

}  // namespace norvo::sshc
