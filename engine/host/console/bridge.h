// A console: the terminal of a kept shell joined to a link (a serial port or
// a telnet connection). Typed bytes go to the link, the link's bytes to the
// screen, window sizes to the link where its protocol can say them. The app
// steers it in band with ESC "]7503;" word BEL: "release", "reopen", "break".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "base/thread.h"
#include "engine/telnet/codec.h"

namespace norvo::console {

// One open link over a descriptor the remote owns. Reads wait in poll() so
// that close() can end a reader that another task is running.
class Remote {
 public:
  // `hangupIsEnd`: a read failing with EIO is the link's end of file, which is
  // how a serial adapter pulled out shows.
  Remote(int fd, bool hangupIsEnd);
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // Ends a waiting read and closes the descriptor; the reader, if any, has
  // let go of it when this returns. The descriptor must not block.
  void close();
  // Up to `size` bytes; 0 at end of file; an error once closed.
  base::Result<std::size_t> read(char* buf, std::size_t size);
  base::Status write(std::string_view bytes);
  int fd() const { return fd_; }

 private:
  int fd_;
  bool hangupIsEnd_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;  // guards closed_ and readers_
  std::condition_variable idle_;
  bool closed_ = false;
  std::atomic<bool> closing_ = false;  // closed_ as a reader checks it between reads
  int readers_ = 0;
};

class Translator {
 public:
  struct FromLink {
    std::string screen;
    std::string answer;
  };
  virtual ~Translator() = default;
  virtual FromLink fromRemote(std::string_view bytes) = 0;
  virtual std::string fromTerm(std::string_view bytes) = 0;
  virtual std::string resize(int cols, int rows) = 0;
};

// Serial ports: bytes as they are, no window sizes.
class Plain final : public Translator {
 public:
  FromLink fromRemote(std::string_view bytes) override { return {std::string(bytes), {}}; }
  std::string fromTerm(std::string_view bytes) override { return std::string(bytes); }
  std::string resize(int, int) override { return {}; }
};

class Telnet final : public Translator {
 public:
  explicit Telnet(telnet::Codec codec) : codec_(std::move(codec)) {}
  FromLink fromRemote(std::string_view bytes) override;
  std::string fromTerm(std::string_view bytes) override { return codec_.send(bytes); }
  std::string resize(int cols, int rows) override { return codec_.resize(cols, rows).value_or(""); }

 private:
  telnet::Codec codec_;
};

struct Link {
  std::shared_ptr<Remote> remote;
  std::unique_ptr<Translator> translator;
};

struct WindowSize {
  int cols = 0;
  int rows = 0;
};

// A TCP connection to "host:port" ("[v6]:port") within 15 s, with the telnet
// negotiation opened for a window of cols x rows.
[[nodiscard]] base::Result<Link> openTelnet(const std::string& address, int cols, int rows);

// The terminal `fd` without any processing of its own; the console does it.
[[nodiscard]] base::Status makeRaw(int fd);
// The terminal's window size; 0 x 0 when it cannot be read.
WindowSize size(int fd);

class Bridge;
// Hands `bridge` the terminal's size after each window change, from a task
// of its own, for as long as the process lives.
void resizes(int fd, Bridge& bridge);

class Bridge {
 public:
  int in = 0;   // the terminal, typed bytes
  int out = 1;  // the terminal, the screen
  std::string name;
  std::string title;
  std::function<base::Result<Link>()> open;
  // Empty when the link has no breaks.
  std::function<base::Status(Remote&)> sendBreak;
  bool releasable = false;
  bool eofIsExit = false;

  // Joins terminal and link until one of them ends: 0 when the terminal went
  // away or an `eofIsExit` link closed, 1 when the link did not open or failed.
  int run();
  // One dim bracketed line, written whole.
  template <class... Args>
  void note(fmt::format_string<Args...> format, Args&&... args) {
    noteText(fmt::format(format, std::forward<Args>(args)...));
  }
  void noteText(std::string_view text);
  void windowChanged(WindowSize size);

 private:
  struct TermEnded {};
  struct LinkEnded {
    std::shared_ptr<Remote> remote;
    std::optional<base::Error> error;  // none at end of file
  };
  using Event = std::variant<TermEnded, LinkEnded, WindowSize>;

  void post(Event event);
  Event take();
  void attach(Link link);
  void readLink(std::shared_ptr<Remote> remote);
  void readTerminal();
  void typed(std::string_view chunk);
  void send(std::string_view bytes);
  void control(std::string_view word);
  void write(std::string_view bytes);

  std::mutex outMu_;  // makes each write to `out` whole; never taken inside mu_

  std::mutex mu_;  // guards the current link and the release flags
  std::shared_ptr<Remote> remote_;
  std::unique_ptr<Translator> translator_;
  bool released_ = false;
  bool toldReleased_ = false;

  std::mutex eventsMu_;
  std::condition_variable eventsReady_;
  std::deque<Event> events_;
  std::optional<WindowSize> pendingSize_;  // only the latest size counts
};

}  // namespace norvo::console
