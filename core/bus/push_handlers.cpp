// Push commands: the keeper program's `push` subcommand, run for the app on
// this device (the keeper the app carries) or on a host (the keeper build
// installed there, over the pooled connection). The core passes the input
// and the output through without reading them; every request gets exactly
// one answer.
#include <chrono>

#include <fmt/format.h>

#include "base/queue.h"
#include "base/thread.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/remote.h"
#include "core/files/device_shell.h"
#include "core/files/names.h"
#include "core/keeperssh/keeperssh.h"

namespace norvo::bus {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;

// How long the keeper program here may take before it is killed.
constexpr std::chrono::seconds kPushHereLimit{30};

bool isPushCommand(const std::string& command) { return command == "add" || command == "list" || command == "remove"; }

// A failed run: what the program said on its standard error, trimmed, else how it ended.
base::Error pushRunError(std::string_view said, const base::Error& ended) {
  const std::string_view trimmed = files::trimSpace(said);
  return trimmed.empty() ? ended : base::Error(std::string(trimmed));
}

// Runs `program` with `args` on this device, `input` on its standard
// input, until it ends, `limit` passes or `ctx` ends (the program is killed then).
base::Result<std::string> runPushHere(const base::Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args, const std::string& input,
                                      std::chrono::seconds limit) {
  std::string command = "exec " + files::quote(program);
  for (const std::string& arg : args) command += " " + files::quote(arg);
  files::StringReader in(input);
  files::StringWriter out, said;
  files::DeviceShell shell;
  NORVO_ASSIGN_OR_RETURN(files::Started started, shell.start(command, &in, out, said, false));
  base::Queue<base::Status> ended(1);
  auto waiter = base::Thread::start([&] { ended.push(started.running->wait()); });
  if (!waiter) {
    started.running->stop();
    (void)started.running->wait();
    return std::unexpected(waiter.error());
  }
  const auto within = base::Context::withTimeout(ctx, limit);
  auto result = ended.pop(within);
  if (!result) {
    started.running->stop();
    result = ended.pop();
  }
  waiter->join();
  if (within.done() && !ctx.done() && (!result || !*result))
    return base::fail(fmt::format("the keeper program did not end within {} seconds", limit.count()));
  if (!result) return std::unexpected(ctx.err().value_or(base::Error(base::kContextCanceled)));
  if (!*result) return std::unexpected(pushRunError(said.text, result->error()));
  return std::move(out.text);
}

}  // namespace

void registerPushHandlers(HandlerTable& table) {
  table.on(AppToCore::kPushCommand, Runs::kTask, &AppToCore::push_command, &Core::onPushCommand);
}

void Core::onPushCommand(const core::v1::PushCommand& message) {
  CoreToApp out;
  auto* done = out.mutable_push_command_done();
  done->set_request_id(message.request_id());
  auto ran = runPushCommand(message);
  if (ran) done->set_output(std::move(*ran));
  else done->set_error(ran.error().text());
  send(out);
}

base::Result<std::string> Core::runPushCommand(const core::v1::PushCommand& message) {
  if (!isPushCommand(message.command())) return base::fail("no such push command");
  const auto start = startSettings();
  if (!start) return base::fail("the core was not started");
  std::vector<std::string> args{"push", message.command()};
  args.insert(args.end(), message.args().begin(), message.args().end());
  if (message.here()) {
    if (start->keeper_path().empty()) return base::fail("this device keeps no shells");
    return runPushHere(ctx_, start->keeper_path(), args, message.input(), kPushHereLimit);
  }
  auto lease = clientOn(ctx_, start, withoutAgent(message.destination()), 0, true);
  if (!lease) return base::fail(openFailureText(lease.error()));
  auto release = [&] { lease->release(); };
  auto record = hostKeeper(lease->client, start, nullptr);
  if (record->err) {
    release();
    return std::unexpected(*record->err);
  }
  sshc::ClientRunner runner(lease->client);
  auto output = keeperssh::push(runner, record->program, message.command(),
                                std::vector<std::string>(message.args().begin(), message.args().end()), message.input());
  release();
  return output;
}

}  // namespace norvo::bus
