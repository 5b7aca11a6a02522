// The least connect model a window needs until the connecting subsystem
// brings its own: which saved host a shell was opened for, and the look of
// its tile. It reads the host book it is given and announces when that book
// is replaced, so titles made from host names are made again.
#pragma once

#include <optional>
#include <string>

#include "base/observable.h"
#include "hosts/host_book.h"
#include "kit/tile.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::desks {

// What a host reported of itself, for the look of an unsaved host.
struct HostFacts {
  std::string system, platform, os, machine;
};

class ConnectModel : public base::Observable {
 public:
  const hosts::HostBook& book() const { return book_; }
  void setBook(hosts::HostBook book);

  // The host to use for a destination: the saved host it names (same
  // address, user and port), else a host made from the destination itself.
  hosts::SavedHost host(const core::v1::Destination& destination) const;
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

 private:
  const hosts::SavedHost* named(const core::v1::Destination& destination) const;

  hosts::HostBook book_;
};

}  // namespace norvo::desks
