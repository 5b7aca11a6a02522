// A keeper connection as a terminal host link.
//
// The keeper client offers what a link and a joinable link need; this
// adapter lets the host drive it without the keeper library knowing the
// host. Errors pass through unchanged (kTakenOver included).
#pragma once

#include <memory>

#include "engine/keeper/client_conn.h"
#include "engine/termhost/link.h"

namespace norvo::termhost {

class KeeperLink final : public Link, public Joinable {
 public:
  explicit KeeperLink(std::unique_ptr<keeper::Conn> conn) : conn_(std::move(conn)) {}

  const keeper::Hello& hello() const { return conn_->hello(); }

  void close() override;
  void hangup(const keeper::Who& who) override;
  base::Status input(std::string_view bytes) override;
  base::Result<bool> tryInput(std::string_view bytes) override;
  base::Error readEvents(const Events& events) override;
  base::Status resize(std::int64_t columns, std::int64_t rows) override;
  base::Status setMeta(const keeper::Meta& meta) override;

  base::Status front(std::chrono::milliseconds duration) override;
  base::Status sayWho(const keeper::Who& who) override;
  base::Status take() override;

 private:
  std::unique_ptr<keeper::Conn> conn_;
};

// The link info of a keeper connection, from its greeting.
inline LinkInfo keeperInfo(const keeper::Conn& conn) { return keeperInfo(conn.hello()); }
// The same, with the drawing of the screen that came with the greeting,
// which the connection then does not report again.
LinkInfo takeKeeperInfo(keeper::Conn& conn);

}  // namespace norvo::termhost
