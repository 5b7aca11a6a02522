// Telnet terminals: a plain TCP connection spoken with the telnet protocol,
// not encrypted, attached like a shell. The dispatcher records the terminal
// as connecting; a task of its own dials, attaches and ends the open.
#include <chrono>

#include <fmt/format.h>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/output_settings.h"
#include "engine/telnet/link.h"

namespace norvo::bus {
namespace {

// How long the host has to answer the connect.
constexpr std::chrono::seconds kTelnetDialTime{15};
constexpr std::uint32_t kTelnetPort = 23;

}  // namespace

void Core::onOpenTelnet(const core::v1::OpenTelnet& message) {
  const auto& open = message.terminal();
  const std::uint64_t id = open.terminal_id();
  wantSize(id, open.columns(), open.rows());
  if (!beginOpen(id)) return;
  auto record = std::make_shared<ConnectRecord>(ConnectRecord{base::Context::withCancel(ctx_)});
  {
    std::lock_guard lock(mu_);
    connecting_[id] = record;
  }
  auto started = startTask([this, record, message] {
    connectTelnet(record, message.terminal(), message.host(), message.port());
  });
  if (!started) {
    {
      std::lock_guard lock(mu_);
      connecting_.erase(id);
    }
    openFailed(id, started.error().text());
  }
}

void Core::connectTelnet(std::shared_ptr<ConnectRecord> record, const terminal::v1::TerminalOpen& open,
                         const std::string& host, std::uint32_t port) {
  const std::uint64_t id = open.terminal_id();
  Asker asker(shared_from_this(), id);
  base::Status done = [&]() -> base::Status {
    NORVO_ASSIGN_OR_RETURN(auto triggers, compileTriggers(open.triggers()));
    int columns = static_cast<int>(open.columns()), rows = static_cast<int>(open.rows());
    if (columns < 1 || rows < 1) columns = 80, rows = 24;
    // An IPv6 address is bracketed to keep its colons apart from the port's.
    const std::string named = host.find(':') == std::string::npos ? host : "[" + host + "]";
    const std::string address = fmt::format("{}:{}", named, port == 0 ? kTelnetPort : port);
    asker.progress(sshc::kStageReaching, "Connecting to " + address + " over telnet, not encrypted");
    const auto began = std::chrono::steady_clock::now();
    auto link = telnet::Link::dial(base::Context::withTimeout(record->ctx, kTelnetDialTime), address, columns, rows);
    if (!link) return std::unexpected(link.error());
    if (auto err = record->ctx.err()) {
      (*link)->close();
      return std::unexpected(*err);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    asker.shell(fmt::format("Reached {} in {} ms", address, took.count()));
    Attachment attachment;
    attachment.link = std::move(*link);
    attachment.info.columns = columns;
    attachment.info.rows = rows;
    attachment.triggers = std::move(triggers);
    return attach(id, std::move(attachment));
  }();
  finishConnect(id, record, asker, done);
}

}  // namespace norvo::bus
