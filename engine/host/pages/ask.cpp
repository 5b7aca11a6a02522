// One ask over a device socket, and the asking program's whole road to it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listener.h"

namespace norvo::pages {
namespace {

// Whether nothing listens at the socket: no file, or a refused connect.
bool nobodyListens(const base::Error& e) {
  return e.findCode(ENOENT) != nullptr || e.findCode(ECONNREFUSED) != nullptr;
}

// A keeper writes its shell's description a moment after it starts the
// program, and again a moment after a device takes the shell; the device
// names itself in the meta it sends just after that. An agent that asks as
// its shell starts, or is attached or re-attached (an app that starts, a
// link that comes back), may read none of it yet. The ask waits this long
// for all three; only a shell that stays unattached, or a device that stays
// nameless, is refused.
constexpr std::chrono::seconds kAttachWait{3};
constexpr std::chrono::milliseconds kAttachPoll{50};

// Whether the environment names a keeper: it does for the program a keeper
// starts, from before the keeper has described itself.
bool namesAKeeper(const Getenv& getenv) {
  for (const char* name : {"TOVREL_KEEPER_ID", "NORVO_KEEPER_ID"})
    if (keeper::validId(getenv(name))) return true;
  return false;
}

}  // namespace

base::Result<Reply> ask(const std::string& path, Clock::duration wait, const Request& request) {
  NORVO_ASSIGN_OR_RETURN(keeper::UniqueFd fd,
                         keeper::dialUnix(path, std::chrono::duration_cast<std::chrono::milliseconds>(kDialLimit)));
  const Clock::time_point deadline = Clock::now() + wait;
  if (auto sent = detail::writeAll(fd.get(), line(toJson(request)), deadline); !sent)
    return base::fail("sending the command", sent.error());
  ValueReader reader = detail::readerOf(fd.get(), deadline);
  auto value = reader.next();
  if (!value) return base::fail("reading the answer", value.error());
  if (!*value) return base::fail("reading the answer", base::Error("EOF"));
  auto reply = replyOf(**value);
  if (!reply) return base::fail("reading the answer", reply.error());
  return reply;
}

Clock::duration waitFor(const base::Json& args) {
  if (!args.is_object()) return kAskWait;
  auto it = args.find("timeoutMs");
  if (it == args.end() || !it->is_number_integer()) return kAskWait;
  // An MCP client may send a negative wait, which would end the ask before
  // the app had run the command; anything past the longest is held there.
  std::int64_t ms = 0;
  if (it->is_number_unsigned()) {
    ms = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kLongestTimeout.count()));
  } else {
    ms = std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, kLongestTimeout.count());
  }
  return std::chrono::milliseconds(ms) + kTimeoutSlack;
}

Asker Asker::ofThisProcess(std::string keepers) {
  Asker a;
  a.keepers = std::move(keepers);
  a.getenv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
  };
  a.pid = ::getpid();
  a.parent = [](std::int64_t pid) { return pages::parent(pid); };
  return a;
}

base::Result<Reply> Asker::ask(std::string_view command, std::int64_t port, const base::Json& args) const {
  base::Result<keeper::Description> found = own(keepers, getenv, pid, parent);
  for (const auto until = Clock::now() + kAttachWait; Clock::now() < until;) {
    const bool settled = found ? found->attached && !found->meta.clientId.empty() : !namesAKeeper(getenv);
    if (settled) break;
    std::this_thread::sleep_for(kAttachPoll);
    found = own(keepers, getenv, pid, parent);
  }
  NORVO_ASSIGN_OR_RETURN(keeper::Description shell, std::move(found));
  NORVO_ASSIGN_OR_RETURN(std::string pagesDir, dir(keepers));
  NORVO_ASSIGN_OR_RETURN(std::string socket, holder(pagesDir, shell));

  Request request;
  request.keeper = shell.keeperId;
  request.command = std::string(command);
  request.port = port;
  if (args.is_object() && !args.empty()) request.args = base::dumpLine(args);

  auto reply = pages::ask(socket, waitFor(args), request);
  if (!reply) {
    if (!nobodyListens(reply.error())) return reply;
    const std::string device = shell.meta.client.empty() ? "the device that has this shell open" : shell.meta.client;
    return base::fail(fmt::format("Tovrel on {} does not take page commands now: an iPad or iPhone takes them "
                                  "only while the app is on screen",
                                  device));
  }
  if (!reply->error.empty()) return base::fail(reply->error);
  return reply;
}

}  // namespace norvo::pages
