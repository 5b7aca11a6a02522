// The device's end of the pages road: page commands of coding agents in
// kept shells reach the core on this device's socket (shells here) or
// through a host's relay (shells on that host), go to the app as
// PageCommand, and the app's PageReply goes back the same way.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/bus/core.h"
#include "core/keeperssh/keeperssh.h"
#include "engine/host/pages/pages.h"

namespace norvo::bus {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Log;

namespace {

constexpr const char* kNoShell = "Tovrel has this shell open no more.";
constexpr const char* kQuit = "Tovrel quit.";

std::atomic<std::int64_t> pageWaitMs{std::chrono::milliseconds(kPageWait).count()};

pages::Reply failure(std::string error) {
  pages::Reply r;
  r.error = std::move(error);
  return r;
}

pages::Reply replyOf(const core::v1::PageReply& m) {
  pages::Reply r;
  r.error = m.error();
  r.text = m.text();
  r.image = m.image();
  if (m.has_page()) r.page = pages::Page{m.page().port(), m.page().path(), m.page().title(), m.page().host()};
  return r;
}

}  // namespace

// A page command's place to wait for the app's answer; the first answer counts.
struct PageWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<core::v1::PageReply> reply;  // mu
  bool quit = false;                         // mu

  void give(const core::v1::PageReply& m) {
    std::lock_guard lock(mu);
    if (reply) return;
    reply = m;
    cv.notify_all();
  }
};

void setPageWait(std::chrono::milliseconds wait) { pageWaitMs = wait.count(); }

void registerPageHandlers(HandlerTable& table) {
  table.on(AppToCore::kPageReply, Runs::kDispatcher, &AppToCore::page_reply, &Core::onPageReply);
}

void Core::listenPages(const std::string& keepersDir, const std::string& deviceID) {
  if (deviceID.empty()) return;
  std::weak_ptr<Core> self = weak_from_this();
  auto listening = [&]() -> base::Result<std::shared_ptr<pages::Listener>> {
    NORVO_ASSIGN_OR_RETURN(std::string dir, pages::dir(keepersDir));
    return pages::Listener::listen(pages::deviceSocket(dir, deviceID), [self](const pages::Request& r) {
      auto core = self.lock();
      return core ? core->pageRequest(nullptr, r) : failure(kQuit);
    });
  }();
  if (!listening) {
    sendLog(Log::LEVEL_ERROR, "agents in this computer's shells cannot use pages: " + listening.error().text());
    return;
  }
  std::shared_ptr<pages::Listener> before;
  {
    std::lock_guard lock(mu_);
    before = std::exchange(pagesHere_, std::move(*listening));
  }
  if (before) before->close();
}

void Core::closePages() {
  std::shared_ptr<pages::Listener> listener;
  {
    std::lock_guard lock(mu_);
    listener = std::move(pagesHere_);
  }
  if (listener) listener->close();
}

void Core::relayPages(const std::shared_ptr<sshc::Client>& client, const keeperssh::Program& program,
                      const core::v1::Start& start) {
  if (start.device_id().empty()) return;
  std::weak_ptr<Core> self = weak_from_this();
  std::weak_ptr<sshc::Client> weakClient = client;
  const std::string name = pages::deviceName(start.device_id());
  const std::string label = client->hop().label();
  (void)startTask([self, weakClient, program, name, label] {
    auto client = weakClient.lock();
    if (!client) return;
    sshc::ClientRunner runner(client);
    auto handler = [self, weakClient](const pages::Request& r) {
      auto core = self.lock();
      auto c = weakClient.lock();
      if (!core) return failure(kQuit);
      if (!c) return failure(kNoShell);
      return core->pageRequest(c, r);
    };
    auto served = keeperssh::relayPages(runner, program, name, [&](keeper::ByteStream& relay) {
      return serveRelay(relay, handler, nullptr);
    });
    auto core = self.lock();
    if (!served && core && !client->done().done())
      core->sendLog(Log::LEVEL_ERROR,
                    fmt::format("agents in shells on {} cannot use pages: {}", label, served.error().text()));
  });
}

std::shared_ptr<TerminalRecord> Core::terminalOfKeeper(const std::shared_ptr<sshc::Client>& client,
                                                       const std::string& keeperID) {
  if (keeperID.empty()) return nullptr;
  std::vector<std::shared_ptr<TerminalRecord>> bound;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, record] : terminals_)
      if (record->keeperID == keeperID) bound.push_back(record);
  }
  for (const auto& record : bound) {
    auto over = record->client.lock();
    if (!client) {
      if (!record->onHost) return record;
      continue;
    }
    if (!over) continue;
    if (over == client) return record;
    // Another connection to the same machine: its shells are this relay's too.
    const std::string machine = hostFactsOf(client).machine;
    if (!machine.empty() && hostFactsOf(over).machine == machine) return record;
  }
  return nullptr;
}

pages::Reply Core::pageRequest(const std::shared_ptr<sshc::Client>& client, const pages::Request& request) {
  auto record = terminalOfKeeper(client, request.keeper);
  if (!record) return failure(kNoShell);
  auto wait = std::make_shared<PageWait>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++nextPageCommand_;
    pageWaits_[id] = wait;
  }
  CoreToApp out;
  auto* command = out.mutable_page_command();
  command->set_id(id);
  command->set_terminal_id(record->id);
  command->set_command(request.command);
  command->set_port(static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(request.port, 0, std::numeric_limits<std::uint32_t>::max())));
  command->set_args(request.args);
  send(out);

  auto stopped = ctx_.onDone([wait] {
    std::lock_guard lock(wait->mu);
    wait->quit = true;
    wait->cv.notify_all();
  });
  pages::Reply reply;
  {
    std::unique_lock lock(wait->mu);
    wait->cv.wait_for(lock, std::chrono::milliseconds(pageWaitMs.load()),
                      [&] { return wait->reply.has_value() || wait->quit; });
    if (wait->reply) reply = replyOf(*wait->reply);
    else reply = failure(wait->quit ? kQuit : pages::kNoAnswer);
  }
  stopped.reset();
  std::lock_guard lock(mu_);
  pageWaits_.erase(id);
  return reply;
}

void Core::onPageReply(const core::v1::PageReply& message) {
  std::shared_ptr<PageWait> wait;
  {
    std::lock_guard lock(mu_);
    auto it = pageWaits_.find(message.id());
    if (it == pageWaits_.end()) return;
    wait = it->second;
  }
  wait->give(message);
}

base::Status serveRelay(keeper::ByteStream& relay, const std::function<pages::Reply(const pages::Request&)>& handler,
                        const std::function<void(const std::string& path)>& onReady) {
  // A host writes what it likes here: its envelopes are bounded as asks are.
  pages::ValueReader reader([&relay](char* buf, std::size_t n) { return relay.read(buf, n); }, pages::kEnvelopeDepth);
  auto first = reader.next();
  if (!first) return base::fail("the relay did not start", first.error());
  if (!*first) return base::fail("the relay did not start", base::Error("EOF"));
  auto opening = pages::envelopeOf(**first);
  if (!opening) return base::fail("the relay did not start", opening.error());
  if (!opening->error.empty()) return base::fail(opening->error);
  if (opening->ready.empty()) return base::fail("the relay said nothing of its socket");
  if (onReady) onReady(opening->ready);

  // Replies are written whole, and none once the stream ended: the stream
  // is the caller's and goes when this returns, while a request may still
  // wait for the app. A write to the connection waits for it, so replies
  // that finish meanwhile go together in the next write.
  struct Out {
    std::mutex mu;
    std::string pending;  // mu: whole reply lines not yet written
    bool writing = false;  // mu: a task is writing; it also writes what comes meanwhile
    std::mutex streamMu;        // held across each write; never with mu
    keeper::ByteStream* relay;  // streamMu; null once the stream ended
  };
  auto out = std::make_shared<Out>();
  out->relay = &relay;
  auto write = [out](std::uint64_t id, pages::Reply reply) {
    pages::Envelope e;
    e.id = id;
    e.reply = std::move(reply);
    {
      std::lock_guard lock(out->mu);
      out->pending += pages::line(pages::toJson(e));
      if (out->writing) return;
      out->writing = true;
    }
    for (;;) {
      std::string batch;
      {
        std::lock_guard lock(out->mu);
        if (out->pending.empty()) {
          out->writing = false;
          return;
        }
        batch.swap(out->pending);
      }
      std::lock_guard lock(out->streamMu);
      if (out->relay != nullptr) (void)out->relay->write(batch);
    }
  };
  base::Status ended = pages::eachEnvelope(reader, [&](pages::Envelope e) {
    if (!e.request) return;
    auto answered = pages::runTask([handler, write, id = e.id, request = std::move(*e.request)] {
      write(id, handler(request));
    });
    // Without a task the request is answered at once, so its asker is not left waiting.
    if (!answered) write(e.id, failure(answered.error().text()));
  });
  {
    std::lock_guard lock(out->streamMu);
    out->relay = nullptr;
  }
  return ended;
}

}  // namespace norvo::bus
