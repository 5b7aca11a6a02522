// An SFTP version 3 client that any number of threads use at once.
//
// Requests are numbered and pipelined: a caller sends its packet (under a
// lock that keeps packets whole) and waits for the answer with its number,
// while one reader thread takes the server's packets off the stream and
// hands each to its waiter. When the stream ends or the server breaks the
// protocol, every waiter and every later request fails with that reason.
//
// The client trusts nothing the server says about names: readDir() leaves
// out ".", "..", empty names and names holding "/" or NUL, so that no
// listing can steer a later path outside its folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/thread.h"
#include "core/sshc/client.h"

namespace norvo::files::sftp {

// The byte stream the client speaks over: a channel running the "sftp"
// subsystem, or a test's own server.
class Stream {
 public:
  virtual ~Stream() = default;
  [[nodiscard]] virtual base::Result<std::size_t> read(char* buf, std::size_t n) = 0;
  [[nodiscard]] virtual base::Status write(std::string_view bytes) = 0;
  // Ends reads and writes in progress. Repeatable.
  virtual void close() = 0;
};

struct Attrs {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint32_t permissions = 0;  // with the type bits, as servers send them
  std::uint32_t atime = 0, mtime = 0;
};

struct NameEntry {
  std::string name;
  Attrs attrs;
};

// A server's answer: its kind and what follows the request id.
struct Reply {
  std::uint8_t kind = 0;
  std::string body;
};

class Client {
 public:
  // Starts the "sftp" subsystem on a new session of `conn`.
  [[nodiscard]] static base::Result<std::shared_ptr<Client>> start(const std::shared_ptr<sshc::Client>& conn);
  // Agrees on version 3 over `stream`.
  [[nodiscard]] static base::Result<std::shared_ptr<Client>> over(std::unique_ptr<Stream> stream);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Ends the stream; requests in progress and later ones fail. Repeatable.
  void close();
  bool hasExtension(const std::string& name) const { return extensions_.contains(name); }

  [[nodiscard]] base::Result<Attrs> stat(const std::string& path);
  [[nodiscard]] base::Result<Attrs> lstat(const std::string& path);
  [[nodiscard]] base::Result<Attrs> fstat(const std::string& handle, const std::string& path);
  [[nodiscard]] base::Status setstat(const std::string& path, const Attrs& attrs);
  [[nodiscard]] base::Result<std::string> open(const std::string& path, std::uint32_t pflags);
  [[nodiscard]] base::Status closeHandle(const std::string& handle, const std::string& path);
  [[nodiscard]] base::Result<std::vector<NameEntry>> readDir(const std::string& path);
  [[nodiscard]] base::Status remove(const std::string& path);
  [[nodiscard]] base::Status rmdir(const std::string& path);
  [[nodiscard]] base::Status mkdir(const std::string& path);
  // Fails when `to` exists (the server's plain rename).
  [[nodiscard]] base::Status rename(const std::string& from, const std::string& to);
  // Replaces `to`; needs the server's posix-rename extension.
  [[nodiscard]] base::Status posixRename(const std::string& from, const std::string& to);
  [[nodiscard]] base::Result<std::string> readLink(const std::string& path);
  [[nodiscard]] base::Status symlink(const std::string& target, const std::string& path);

  // Pipelined look-ups: the answer comes later through the future, and
  // attrsOf or linkOf reads it.
  std::future<base::Result<Reply>> sendStat(const std::string& path);
  std::future<base::Result<Reply>> sendReadLink(const std::string& path);
  static base::Result<Attrs> attrsOf(const base::Result<Reply>& reply, const std::string& what);
  static base::Result<std::string> linkOf(const base::Result<Reply>& reply, const std::string& what);

  // Pipelined file access: the answer comes later through the future.
  std::future<base::Result<Reply>> sendRead(const std::string& handle, std::uint64_t offset, std::uint32_t length);
  std::future<base::Result<Reply>> sendWrite(const std::string& handle, std::uint64_t offset, std::string_view data);
  // The data of a read's answer; empty at the end of the file.
  static base::Result<std::string> dataOf(base::Result<Reply> reply, const std::string& path);
  // A status answer as a result.
  static base::Status statusOf(const base::Result<Reply>& reply, const std::string& what);

 private:
  explicit Client(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
  base::Status handshake();
  void readLoop();
  void failAll(const base::Error& why);
  base::Result<std::string> readPacket();
  // Sends `kind` with a new request id and `body`; the answer comes through the future.
  std::future<base::Result<Reply>> send(std::uint8_t kind, std::string_view body);
  base::Result<Reply> call(std::uint8_t kind, std::string_view body) { return send(kind, body).get(); }
  base::Result<Attrs> attrsCall(std::uint8_t kind, std::string_view body, const std::string& what);
  base::Result<std::string> handleCall(std::uint8_t kind, std::string_view body, const std::string& what);
  base::Status statusCall(std::uint8_t kind, std::string_view body, const std::string& what);

  std::unique_ptr<Stream> stream_;
  std::set<std::string> extensions_;  // set before the reader starts
  base::Thread reader_;
  std::once_flag closeOnce_;

  std::mutex sendMu_;  // keeps each packet whole on the stream; taken before mu_
  std::mutex mu_;
  std::uint32_t nextId_ = 1;                                             // mu_
  std::map<std::uint32_t, std::promise<base::Result<Reply>>> waiting_;  // mu_
  std::optional<base::Error> broken_;                                    // mu_
};

}  // namespace norvo::files::sftp
