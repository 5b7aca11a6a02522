// A terminal link over a telnet connection.
//
// The session is attached to a terminal like a keeper connection but has no
// keeper behind it: nothing is kept or replayed (replayEnd comes first) and
// the shell ends with the connection. The server closing the connection is
// the program's exit, with code 0.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/telnet/codec.h"
#include "engine/termhost/link.h"

namespace norvo::telnet {

// Bytes read from the connection at a time.
inline constexpr std::size_t kReadBuffer = 32 * 1024;

class Link final : public termhost::Link {
 public:
  // Connects to "host:port" ("[v6 address]:port" for IPv6) within ctx, then
  // opens the session. The caller bounds the time with ctx's deadline.
  [[nodiscard]] static base::Result<std::unique_ptr<Link>> dial(const base::Context& ctx,
                                                                std::string_view address, int cols, int rows);
  // Opens the session on a connected stream socket, which the link then
  // owns: the opening negotiation is written at once. On failure the socket
  // is closed.
  [[nodiscard]] static base::Result<std::unique_ptr<Link>> open(int fd, int cols, int rows);

  ~Link() override;

  void close() override;
  void hangup(const keeper::Who& who) override;
  base::Status input(std::string_view bytes) override;
  base::Error readEvents(const termhost::Events& events) override;
  base::Status resize(std::int64_t columns, std::int64_t rows) override;
  base::Status setMeta(const keeper::Meta& meta) override;

 private:
  Link(int fd, Codec codec) : fd_(fd), codec_(std::move(codec)) {}
  // Writes all of bytes; mu_ must be held.
  base::Status writeLocked(std::string_view bytes);

  const int fd_;
  // Guards the codec and every write to the connection, so replies made
  // while reading never interleave with typed input.
  std::mutex mu_;
  Codec codec_;
  std::once_flag closeOnce_;
  std::atomic<bool> closed_ = false;
};

}  // namespace norvo::telnet
