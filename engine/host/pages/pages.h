// The road of a coding agent's page command, from a kept shell to the device
// that has the shell open and back.
//
//   agent -> Asker::ask -> device socket -> (this computer: the core)
//                                         | (SSH host: relay -> envelopes over SSH -> the core)
//
// Every hop carries a Request one way and a Reply the other, unchanged. Each
// ask is one connection to the device socket carrying one JSON Request and
// one JSON Reply, each followed by a newline. On an SSH host the relay
// (`tovrel-keeper pages-relay`) listens on that socket and speaks envelopes,
// one JSON object and a newline each, over its standard input and output.
//
// Readers take a stream of JSON values: white space between values is
// skipped, and a value need not end its line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/timer.h"
#include "engine/keeper/state_files.h"

namespace norvo::pages {

using base::Clock;

// ---- Records ----

// The page a command acted on.
struct Page {
  std::int64_t port = 0;  // always written
  std::string path;
  std::string title;
  std::string host;
  friend bool operator==(const Page&, const Page&) = default;
};

// One page command.
struct Request {
  std::string keeper;     // the asking shell's keeper identifier; always written
  std::string command;    // the command word; always written
  std::int64_t port = 0;  // 0 (left out): the page last used
  std::string args;       // the arguments as raw JSON text; empty (left out) when none
  friend bool operator==(const Request&, const Request&) = default;
};

// The answer to one page command. Every key is left out when empty.
struct Reply {
  std::string error;  // non-empty when the command failed; shown to the agent unchanged
  std::string text;
  std::string image;  // PNG bytes, written as standard Base64
  std::optional<Page> page;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// One line of a relay stream, in either direction; every key is left out
// when zero or absent.
struct Envelope {
  std::uint64_t id = 0;
  std::optional<Request> request;
  std::optional<Reply> reply;
  std::string ready;  // the relay listens on this path (first line only)
  std::string error;  // the relay could not start (first line only)
};

base::Json toJson(const Request& r);
base::Json toJson(const Reply& r);
base::Json toJson(const Envelope& e);
// Unknown keys are ignored; a known key of the wrong type fails.
[[nodiscard]] base::Result<Request> requestOf(const base::Json& j);
[[nodiscard]] base::Result<Reply> replyOf(const base::Json& j);
[[nodiscard]] base::Result<Envelope> envelopeOf(const base::Json& j);
// One value and its newline, as it goes on a stream.
std::string line(const base::Json& value);

// How deep a request may nest its arrays and objects, and so an MCP message
// or the `args` of a command: a few levels are all any command needs. Text
// from a shell, a host or an agent's client that nests deeper is refused as
// it is read, before anything parses, copies or dumps it, each of which
// walks a tree one level at a time on the stack.
inline constexpr int kRequestDepth = 32;
// An envelope carries a request one level down, so a relay's stream may nest
// one level more than the asks it carries.
inline constexpr int kEnvelopeDepth = kRequestDepth + 1;

// Reads a stream of JSON values from `read`, which gives up to n bytes and
// 0 at the end.
class ValueReader {
 public:
  using Read = std::function<base::Result<std::size_t>(char* buf, std::size_t n)>;
  // No value is longer: a stream that sends one is broken.
  static constexpr std::size_t kMaxValue = 64u << 20;
  // How much one read asks for.
  static constexpr std::size_t kReadChunk = 16u << 10;

  // Values nest at most `depthLimit` levels.
  explicit ValueReader(Read read, int depthLimit = kRequestDepth)
      : read_(std::move(read)), depthLimit_(depthLimit) {}
  // The next value; nothing at a clean end (only white space left); an error
  // when reading fails, the stream ends inside a value, a value is not JSON
  // or nests past the limit. A failed read leaves the reader as it was (a
  // non-blocking descriptor's EAGAIN: next() goes on where it stopped once
  // more has come); after a value that is not JSON or nests too deep the
  // stream is not read further.
  [[nodiscard]] base::Result<std::optional<base::Json>> next();

 private:
  // The length of the value starting at buffer_[0] once it is all there;
  // an error as soon as it nests past the limit.
  base::Result<std::optional<std::size_t>> scan(bool atEnd);

  Read read_;
  const int depthLimit_;
  std::optional<base::Error> broken_;
  std::string buffer_;
  // Where the scan of the value at the front stopped, and what it had seen.
  std::size_t scanned_ = 0;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

// Hands each envelope of the stream to `fn` until the stream ends: no error
// at its end, the reading or decoding error otherwise.
[[nodiscard]] base::Status eachEnvelope(ValueReader& reader, const std::function<void(Envelope)>& fn);

// ---- Finding the shell and its device ----

inline constexpr const char* kNotKept =
    "this command runs in a shell Tovrel keeps — a pane of Tovrel on this machine, on a host whose shells are "
    "kept — and this is not one";
inline constexpr const char* kNotAttached =
    "no device has this shell open now: open it in Tovrel, and the page beside it is the one its commands use";
inline constexpr const char* kOldDevice =
    "the device that has this shell open is a Tovrel from before pages took commands: update it";
// How many processes the walk up from the asking one looks at.
inline constexpr int kMaxWalk = 64;

using Getenv = std::function<std::string(std::string_view name)>;
using ParentOf = std::function<std::int64_t(std::int64_t pid)>;

// The description of the kept shell the process `pid` runs in: named by
// TOVREL_KEEPER_ID or NORVO_KEEPER_ID, else found by walking up the process
// tree. A keeper whose program has exited never counts. kNotKept otherwise.
[[nodiscard]] base::Result<keeper::Description> own(const std::string& keepers, const Getenv& getenv,
                                                    std::int64_t pid, const ParentOf& parent);
// The parent of a process as the kernel tells it; 0 when it cannot be read.
std::int64_t parent(std::int64_t pid);
// The device socket of the device that has the shell open, or why there is none.
[[nodiscard]] base::Result<std::string> holder(const std::string& pagesDir, const keeper::Description& d);
// The private folder "pages" in the keepers folder, made when missing.
[[nodiscard]] base::Result<std::string> dir(const std::string& keepers);
// The name of a device's socket: the first 8 bytes of SHA-256 over
// "Norvo pages device " and the device identifier, in lowercase hex.
std::string deviceName(std::string_view deviceId);
std::string deviceSocket(const std::string& pagesDir, std::string_view deviceId);
// Whether `name` is a device name: exactly 16 hexadecimal digits.
bool validDeviceName(std::string_view name);

// ---- Asking ----

inline constexpr auto kDialLimit = std::chrono::seconds(5);
inline constexpr auto kAskWait = std::chrono::seconds(60);
// What an ask waits beyond a command's own timeoutMs, which is first held
// within 0 to kLongestTimeout.
inline constexpr auto kTimeoutSlack = std::chrono::seconds(15);
inline constexpr auto kLongestTimeout = std::chrono::milliseconds(30000);

// One ask: connects to the socket at `path`, sends the request and reads
// the reply, all within `wait` of the connect.
[[nodiscard]] base::Result<Reply> ask(const std::string& path, Clock::duration wait, const Request& request);
// How long an ask with these arguments waits for its reply.
Clock::duration waitFor(const base::Json& args);

// What the asking side knows of itself.
struct Asker {
  std::string keepers;
  Getenv getenv;
  std::int64_t pid = 0;
  ParentOf parent;

  // The asking program's own: the keepers folder, the process environment,
  // its process id and parent().
  static Asker ofThisProcess(std::string keepers);

  // Finds the shell and its device and asks there. `args` is an object (or
  // null); an empty one sends no args. A reply's error becomes the error.
  [[nodiscard]] base::Result<Reply> ask(std::string_view command, std::int64_t port, const base::Json& args) const;
};

// ---- Serving ----

using Handler = std::function<Reply(const Request&)>;

// Runs `task` on an idle worker, or on a new thread when none is idle; as
// many run at once as are given. Workers stay a while after their task: on
// a busy machine making and ending a thread per request costs more than the
// request. Fails, dropping the task, only when no thread can be made.
[[nodiscard]] base::Status runTask(std::function<void()> task);

inline constexpr auto kCheckEvery = std::chrono::seconds(10);
inline constexpr auto kReadLimit = std::chrono::seconds(10);
inline constexpr const char* kUnreadable = "the command could not be read: ";

// Serves one accepted connection: one request read within `readLimit`, the
// handler's reply written, the connection closed. Takes the descriptor.
void serveConn(int fd, const Handler& handler, Clock::duration readLimit = kReadLimit);

namespace detail {
struct ListenerState;
}

// A device socket that serves every connection on a task of its own, and
// makes its socket again when the file vanishes.
class Listener {
 public:
  struct Options {
    Clock::duration every = kCheckEvery;      // how often the socket file is looked at
    Clock::duration readLimit = kReadLimit;  // how long a connection may take to send its request
  };
  // Listens on `path` (replacing any file there, mode 0600).
  [[nodiscard]] static base::Result<std::shared_ptr<Listener>> listen(const std::string& path, Handler handler,
                                                                      Options options);
  [[nodiscard]] static base::Result<std::shared_ptr<Listener>> listen(const std::string& path, Handler handler) {
    return listen(path, std::move(handler), Options{});
  }
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops listening once; removes the socket file only while it is still
  // the one this listener made. Connections being served finish.
  void close();
  const std::string& path() const;

 private:
  explicit Listener(std::shared_ptr<detail::ListenerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ListenerState> state_;
};

// ---- The relay ----

inline constexpr auto kRelayWait = std::chrono::seconds(90);
inline constexpr const char* kConnectionEnded = "The connection to Tovrel ended.";
inline constexpr const char* kNoAnswer = "Tovrel did not answer.";

struct RelayOptions {
  Clock::duration replyWait = kRelayWait;
  Listener::Options listener;
};

// Listens on the device socket named `device` in the keepers folder's pages
// folder and carries each request as an envelope to `out`, and each reply
// envelope from `in` back to its asker, all on the calling thread. Ends when
// `in` ends, once the askers still connected are answered: without error at
// its end, with the decoding error on a value that cannot be read.
[[nodiscard]] base::Status relay(const std::string& keepers, const std::string& device, int in, int out,
                                 const RelayOptions& options = {});

}  // namespace norvo::pages
