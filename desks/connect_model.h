// The least connect model a window needs until the connecting subsystem
// brings its own: which saved host a shell was opened for, the look of its
// tile, and how a console host is opened. It reads the host book it is
// given and announces when that book is replaced, so titles made from host
// names are made again.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/observable.h"
#include "hosts/host_book.h"
#include "kit/tile.h"
#include "norvo/core/v1/core.pb.h"
#include "session/terminal_handle.h"

namespace norvo::desks {

// What a host reported of itself, for the look of an unsaved host.
struct HostFacts {
  std::string system, platform, os, machine;
};

class ConnectModel : public base::Observable {
 public:
  // Where a console runs: on the saved host whose keeper holds the port
  // (`host`, its destination with `keeper` set), over a telnet link the app
  // opens itself (`direct`), or on this computer (`thisMac`).
  struct ConsoleRoute {
    enum class Kind { kHost, kDirect, kThisMac };
    Kind kind = Kind::kThisMac;
    core::v1::Destination host;
    session::TelnetTarget direct;
  };
  // Why a console cannot be opened.
  enum class ConsoleProblem { kNotAConsole, kThroughGone, kMacNotInBook };

  const hosts::HostBook& book() const { return book_; }
  void setBook(hosts::HostBook book);

  // The saved host a destination names (same trimmed address, user and
  // port); none when the book has no such host.
  std::optional<hosts::SavedHost> host(const core::v1::Destination& destination) const;
  // The saved host whose id is `origin`; failing that, with a destination,
  // the host host() gives for it.
  std::optional<hosts::SavedHost> savedHost(const std::optional<core::v1::Destination>& destination,
                                            std::string_view origin) const;
  // The saved host whose id is `id`, while it is in the book.
  const hosts::SavedHost* savedHostByID(std::string_view id) const;
  // The saved host's look when the origin or destination names one in the
  // book; else a gray look from what the connection reported.
  kit::TileLook look(const std::optional<core::v1::Destination>& destination, const HostFacts& facts,
                     std::string_view origin) const;

  // The core destination of a saved host: its trimmed address and user, its
  // port, its jump route; `keeper` and `this_device` off.
  core::v1::Destination destination(const hosts::SavedHost& host) const;
  // The keeper's program and arguments that open a host's console: telnet
  // to its address and port, or its serial port with its line settings (the
  // defaults when it has none); none for an SSH host.
  static std::optional<session::Console> consoleCommand(const hosts::SavedHost& host);
  // The console of the saved host whose id is `id`; none for an SSH host or
  // an id not in the book.
  std::optional<session::Console> console(std::string_view id) const;
  // How a console host is reached from the computer named `thisMachine`;
  // `here` says consoles may run on this computer.
  std::expected<ConsoleRoute, ConsoleProblem> consoleRoute(const hosts::SavedHost& host, std::string_view thisMachine,
                                                           bool here) const;

 private:
  const hosts::SavedHost* named(const core::v1::Destination& destination) const;

  hosts::HostBook book_;
};

}  // namespace norvo::desks
