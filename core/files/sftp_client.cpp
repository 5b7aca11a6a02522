/*
 * Turns file operations into numbered SFTP packets, and the answers into results or errors. An
 * operation builds its body with the put helpers; send() files a promise under a fresh id and
 * writes the packet, and readLoop(), on its own thread, fulfils that promise. Blocking operations
 * wait on the future, while the pipelined ones hand it to the caller. The handshake must finish
 * before that thread starts, because both read the same stream. Once broken_ is set the client
 * does not recover: later requests get the stored reason and nothing more is written for them.
 */
#include "core/files/sftp_client.h"

#include <cerrno>

#include "base/quote.h"
#include "core/files/sftp_protocol.h"
#include "core/sshc/wire.h"

namespace norvo::files::sftp {
namespace {

namespace wire = sshc::wire;

// Shared by the end of the stream, close() and the server's own connection codes, so a lost
// connection reads the same whichever side noticed it.
constexpr const char* kEnded = "the file connection to the host has ended";

// High half first, as the protocol's 64-bit numbers go: 0x100000002 is sent as 1, then 2.
void putU64(std::string& out, std::uint64_t n) {
  wire::putU32(out, static_cast<std::uint32_t>(n >> 32));
  wire::putU32(out, static_cast<std::uint32_t>(n));
}

// Leaves `out` untouched when either half is missing. Halves of 1 and 2 give 4294967298; without
// widening `hi` first, the shift by 32 would be undefined.
bool getU64(wire::Reader& r, std::uint64_t& out) {
  std::uint32_t hi = 0, lo = 0;
  if (!r.u32(hi) || !r.u32(lo)) return false;
  out = (std::uint64_t{hi} << 32) | lo;
  return true;
}

// Starts a body with one length-prefixed string. Handles have the same form on the wire, so the
// calls that take a handle use this too.
std::string pathBody(const std::string& path) {
  std::string body;
  wire::putString(body, path);
  return body;
}

// The flags tell the server which fields follow, so a field is written exactly when its bit is
// set, and in this fixed order. Attrs{} therefore comes out as a zero flags word alone.
void putAttrs(std::string& out, const Attrs& a) {
  wire::putU32(out, a.flags);
  if (a.flags & kAttrSize) putU64(out, a.size);
  if (a.flags & kAttrUidGid) wire::putU32(out, a.uid), wire::putU32(out, a.gid);
  if (a.flags & kAttrPermissions) wire::putU32(out, a.permissions);
  if (a.flags & kAttrAcModTime) wire::putU32(out, a.atime), wire::putU32(out, a.mtime);
}

// Reads what the flags announce, in the order putAttrs() writes it. Fields whose bit is clear keep
// their defaults, so callers must look at `flags` before they take a zero for a value.
bool getAttrs(wire::Reader& r, Attrs& a) {
  if (!r.u32(a.flags)) return false;
  if ((a.flags & kAttrSize) && !getU64(r, a.size)) return false;
  if ((a.flags & kAttrUidGid) && !(r.u32(a.uid) && r.u32(a.gid))) return false;
  if ((a.flags & kAttrPermissions) && !r.u32(a.permissions)) return false;
  if ((a.flags & kAttrAcModTime) && !(r.u32(a.atime) && r.u32(a.mtime))) return false;
  // The extended pairs are read only to get past them: in a listing the next entry starts right
  // behind, and stopping short would decode it from the wrong byte.
  if (a.flags & kAttrExtended) {
    std::uint32_t count = 0;
    if (!r.u32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view type, data;
      if (!r.string(type) || !r.string(data)) return false;
    }
  }
  return true;
}

base::Error badReply(const std::string& what) { return base::Error(what, base::Error("the server's answer is malformed")); }

// A status other than OK as an error, its code as the system's number
// where one matches.
base::Error statusError(std::uint32_t code, std::string_view text, const std::string& what) {
  switch (code) {
    case kNoSuchFile:
      return base::Error(what, base::Error("no such file", ENOENT));
    case kPermissionDenied:
      return base::Error(what, base::Error("permission denied", EACCES));
    case kEof:
      return base::Error(what, base::Error("end of file"));
    case kOpUnsupported:
      return base::Error(what, base::Error("the server does not offer this", ENOTSUP));
    // No errno here, unlike the cases above that have a matching number.
    case kNoConnection:
    case kConnectionLost:
      return base::Error(what, base::Error(kEnded));
    default:
      break;
  }
  // The server's words are made to fit after `what`: "Failure" becomes "failure". The second
  // letter must be lower case too, so that a text starting with an abbreviation such as "SSH"
  // keeps its capitals.
  std::string said(text.empty() ? "failure" : text);
  if (said.size() > 1 && said[0] >= 'A' && said[0] <= 'Z' && said[1] >= 'a' && said[1] <= 'z') said[0] += 'a' - 'A';
  return base::Error(what, base::Error(said));
}

// Whether a listed name may be used as one element of a path.
bool usableName(std::string_view name) {
  // "/" would make the name reach into another folder, and NUL would cut it short in C calls.
  // Names that merely start with a dot, such as ".hidden", pass.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Lends a session channel to the client. Destruction closes the channel as well, so dropping the
// stream is enough to end the subsystem.
class ChannelStream final : public Stream {
 public:
  explicit ChannelStream(std::shared_ptr<sshc::Channel> c) : c_(std::move(c)) {}
  ~ChannelStream() override { c_->close(); }
  base::Result<std::size_t> read(char* buf, std::size_t n) override { return c_->read(buf, n); }
  base::Status write(std::string_view bytes) override { return c_->write(bytes); }
  void close() override { c_->close(); }

 private:
  std::shared_ptr<sshc::Channel> c_;
};

// Why an answer was not the one wanted.
base::Error failureOf(const base::Result<Reply>& reply, const std::string& what) {
  // Meant for an answer that has already been found to be the wrong kind. A failed request keeps
  // its reason and an error status is translated, but a status of OK is malformed here, since the
  // caller was owed data and got none.
  auto status = Client::statusOf(reply, what);
  return status ? badReply(what) : status.error();
}

}  // namespace

base::Result<std::shared_ptr<Client>> Client::start(const std::shared_ptr<sshc::Client>& conn) {
  NORVO_ASSIGN_OR_RETURN(auto channel, conn->newSession());
  // Until ChannelStream takes the channel over, nothing else here closes it, hence the explicit
  // close on refusal.
  if (auto asked = channel->requestSubsystem("sftp"); !asked) {
    channel->close();
    return base::fail("the host refused the sftp subsystem", asked.error());
  }
  return over(std::make_unique<ChannelStream>(std::move(channel)));
}

// On failure the stream is closed and the half-built client dropped; a caller gets a client only
// once its reader runs.
base::Result<std::shared_ptr<Client>> Client::over(std::unique_ptr<Stream> stream) {
  std::shared_ptr<Client> c(new Client(std::move(stream)));
  if (auto agreed = c->handshake(); !agreed) {
    c->stream_->close();
    return std::unexpected(agreed.error());
  }
  // The thread holds a plain pointer on purpose: a shared_ptr would let the reader keep its own
  // client alive, and the destructor that stops it would not run. The pointer stays valid because
  // the destructor joins the thread first.
  auto reader = base::Thread::start([raw = c.get()] { raw->readLoop(); });
  if (!reader) {
    c->stream_->close();
    return std::unexpected(reader.error());
  }
  c->reader_ = std::move(*reader);
  return c;
}

Client::~Client() { close(); }

void Client::close() {
  // The order matters: closing the stream ends the read the reader is blocked in, and only then
  // can the join return. failAll() comes last for a client whose reader was not started; otherwise
  // the reader has already recorded its reason, which stands. Must not run on the reader thread,
  // which would then join itself.
  std::call_once(closeOnce_, [this] {
    stream_->close();
    if (reader_.joinable()) reader_.join();
    failAll(base::Error(kEnded));
  });
}

base::Status Client::handshake() {
  std::string init;
  // The length counts what follows it: one byte of kind and four of version. This packet and its
  // answer carry no request id.
  wire::putU32(init, 5);
  init += static_cast<char>(kInit);
  wire::putU32(init, kVersion);
  NORVO_TRY(stream_->write(init));
  NORVO_ASSIGN_OR_RETURN(std::string packet, readPacket());
  wire::Reader r(packet);
  std::uint8_t kind = 0;
  std::uint32_t version = 0;
  if (!r.byte(kind) || kind != kVersionReply || !r.u32(version))
    return base::fail("sftp: the server did not answer with its version");
  // A higher version is accepted, as the protocol then continues at the lower of the two.
  if (version < kVersion) return base::fail("sftp: the server speaks version " + std::to_string(version) + " only");
  while (!r.empty()) {
    std::string_view name, data;
    // A broken pair ends the list but not the handshake: the extensions read so far stay usable,
    // and the rest count as not offered.
    if (!r.string(name) || !r.string(data)) break;
    extensions_.emplace(name);
  }
  return {};
}

// Returns one packet without its length word. Has no lock, so one thread at a time may call it:
// over()'s caller during the handshake, the reader afterwards.
base::Result<std::string> Client::readPacket() {
  auto exact = [&](char* to, std::size_t n) -> base::Status {
    // A stream may deliver fewer bytes than asked for, so this goes on until `n` is used up. Zero
    // bytes means the stream ended, even in the middle of a packet.
    while (n > 0) {
      NORVO_ASSIGN_OR_RETURN(std::size_t got, stream_->read(to, n));
      if (got == 0) return base::fail(kEnded);
      to += got;
      n -= got;
    }
    return {};
  };
  char head[4];
  NORVO_TRY(exact(head, sizeof head));
  std::uint32_t length = 0;
  wire::Reader(std::string_view(head, 4)).u32(length);
  // Checked before the buffer is made, so a false length cannot cause a huge allocation. Zero is
  // refused because even the kind byte would be missing.
  if (length == 0 || length > kMaxPacket)
    return base::fail("sftp: the server sent a packet of " + std::to_string(length) + " bytes");
  std::string packet(length, '\0');
  NORVO_TRY(exact(packet.data(), length));
  return packet;
}

void Client::readLoop() {
  for (;;) {
    auto packet = readPacket();
    if (!packet) return failAll(packet.error());
    wire::Reader r(*packet);
    std::uint8_t kind = 0;
    std::uint32_t id = 0;
    if (!r.byte(kind) || !r.u32(id)) return failAll(base::Error("sftp: the server sent a packet without a request"));
    std::optional<std::promise<base::Result<Reply>>> waiter;
    {
      // The promise is taken out under the lock but fulfilled after it, so a woken caller does not
      // run into a held mu_. Erasing the entry also makes a second answer to the same id count as
      // unasked.
      std::lock_guard lock(mu_);
      if (auto at = waiting_.find(id); at != waiting_.end()) {
        waiter = std::move(at->second);
        waiting_.erase(at);
      }
    }
    if (!waiter) {
      // Closes the stream and not the client, since close() would join this very thread.
      stream_->close();
      return failAll(base::Error("sftp: the server answered request " + std::to_string(id) + ", which nobody asked"));
    }
    waiter->set_value(Reply{kind, std::string(r.rest())});
  }
}

// Setting broken_ and emptying the map in one locked step leaves no gap: a send() before it is in
// the swapped map, and one after it sees broken_.
void Client::failAll(const base::Error& why) {
  std::map<std::uint32_t, std::promise<base::Result<Reply>>> waiting;
  {
    std::lock_guard lock(mu_);
    // The first reason wins, so a protocol error is not replaced by the plain end of the stream
    // that follows it. As it does not change again, it can be read below without the lock.
    if (!broken_) broken_ = why;
    waiting.swap(waiting_);
  }
  for (auto& [id, w] : waiting) w.set_value(std::unexpected(*broken_));
}

std::future<base::Result<Reply>> Client::send(std::uint8_t kind, std::string_view body) {
  std::promise<base::Result<Reply>> promise;
  auto answer = promise.get_future();
  // Held until the packet is written, while mu_ is released before the write. A slow write thus
  // holds up other senders but not the reader, which needs mu_ to hand out answers.
  std::lock_guard sending(sendMu_);
  std::uint32_t id;
  {
    std::lock_guard lock(mu_);
    if (broken_) {
      promise.set_value(std::unexpected(*broken_));
      return answer;
    }
    id = nextId_++;
    // Filed before the packet is written: the answer may arrive at once, and readLoop() would take
    // an unknown id for a broken server.
    waiting_.emplace(id, std::move(promise));
  }
  std::string packet;
  // Four bytes of length, one of kind and four of id come before the body; the length leaves out
  // its own four, hence 5 below. A 10-byte body gives a length of 15 and 19 bytes in all.
  packet.reserve(9 + body.size());
  wire::putU32(packet, static_cast<std::uint32_t>(5 + body.size()));
  packet += static_cast<char>(kind);
  wire::putU32(packet, id);
  packet.append(body);
  if (auto sent = stream_->write(packet); !sent) {
    // The stream is gone: the reader sees its end too and fails every waiter.
    stream_->close();
  }
  return answer;
}

base::Status Client::statusOf(const base::Result<Reply>& reply, const std::string& what) {
  if (!reply) return base::fail(what, reply.error());
  wire::Reader r(reply->body);
  std::uint32_t code = 0;
  std::string_view text;
  // Only the code is required. A missing text stays empty, and statusError() then says "failure".
  if (reply->kind != kStatus || !r.u32(code)) return std::unexpected(badReply(what));
  (void)r.string(text);
  if (code != kOk) return std::unexpected(statusError(code, text, what));
  return {};
}

// Like the other ...Call helpers, blocks until the reader thread delivers the answer or the client
// fails.
base::Status Client::statusCall(std::uint8_t kind, std::string_view body, const std::string& what) {
  return statusOf(call(kind, body), what);
}

base::Result<Attrs> Client::attrsCall(std::uint8_t kind, std::string_view body, const std::string& what) {
  return attrsOf(call(kind, body), what);
}

base::Result<Attrs> Client::attrsOf(const base::Result<Reply>& reply, const std::string& what) {
  if (!reply || reply->kind != kAttrs) return std::unexpected(failureOf(reply, what));
  wire::Reader r(reply->body);
  Attrs a;
  if (!getAttrs(r, a)) return std::unexpected(badReply(what));
  return a;
}

base::Result<std::string> Client::handleCall(std::uint8_t kind, std::string_view body, const std::string& what) {
  auto reply = call(kind, body);
  if (!reply || reply->kind != kHandle) return std::unexpected(failureOf(reply, what));
  wire::Reader r(reply->body);
  std::string_view handle;
  if (!r.string(handle)) return std::unexpected(badReply(what));
  return std::string(handle);
}

base::Result<Attrs> Client::stat(const std::string& path) {
  return attrsCall(kStat, pathBody(path), "stat " + base::quote(path));
}

base::Result<Attrs> Client::lstat(const std::string& path) {
  return attrsCall(kLstat, pathBody(path), "lstat " + base::quote(path));
}

// `path` is for the error text alone; the server is asked by handle.
base::Result<Attrs> Client::fstat(const std::string& handle, const std::string& path) {
  return attrsCall(kFstat, pathBody(handle), "stat " + base::quote(path));
}

base::Status Client::setstat(const std::string& path, const Attrs& attrs) {
  std::string body = pathBody(path);
  putAttrs(body, attrs);
  return statusCall(kSetstat, body, "changing the attributes of " + base::quote(path));
}

base::Result<std::string> Client::open(const std::string& path, std::uint32_t pflags) {
  std::string body = pathBody(path);
  wire::putU32(body, pflags);
  // Empty attributes leave the permissions of a new file to the server.
  putAttrs(body, Attrs{});
  return handleCall(kOpen, body, "open " + base::quote(path));
}

base::Status Client::closeHandle(const std::string& handle, const std::string& path) {
  return statusCall(kClose, pathBody(handle), "closing " + base::quote(path));
}

// Asks for batch after batch until the server says end of file, and closes the handle however the
// loop ended. An error midway drops the entries gathered so far, so a listing is complete or
// absent.
base::Result<std::vector<NameEntry>> Client::readDir(const std::string& path) {
  const std::string what = "reading the folder " + base::quote(path);
  NORVO_ASSIGN_OR_RETURN(std::string handle, handleCall(kOpendir, pathBody(path), what));
  std::vector<NameEntry> out;
  base::Status failed;
  for (;;) {
    auto reply = call(kReaddir, pathBody(handle));
    if (reply && reply->kind == kName) {
      wire::Reader r(reply->body);
      std::uint32_t count = 0;
      bool whole = r.u32(count);
      // `count` is only the server's claim: nothing is reserved from it, and the first entry that
      // does not decode ends the loop. Unusable names are skipped after their attributes are read,
      // which keeps the next entry aligned.
      for (std::uint32_t i = 0; whole && i < count; ++i) {
        std::string_view name, longName;
        NameEntry e;
        whole = r.string(name) && r.string(longName) && getAttrs(r, e.attrs);
        if (whole && usableName(name)) {
          e.name = name;
          out.push_back(std::move(e));
        }
      }
      if (!whole) {
        failed = std::unexpected(badReply(what));
        break;
      }
      continue;
    }
    wire::Reader r(reply ? std::string_view(reply->body) : std::string_view());
    std::uint32_t code = 0;
    // End of file is the normal end of a listing, so it must be told apart before failureOf()
    // would make an error of it.
    if (reply && reply->kind == kStatus && r.u32(code) && code == kEof) break;
    failed = std::unexpected(failureOf(reply, what));
    break;
  }
  (void)closeHandle(handle, path);
  if (!failed) return std::unexpected(failed.error());
  return out;
}

base::Status Client::remove(const std::string& path) {
  return statusCall(kRemove, pathBody(path), "remove " + base::quote(path));
}

base::Status Client::rmdir(const std::string& path) {
  return statusCall(kRmdir, pathBody(path), "remove " + base::quote(path));
}

base::Status Client::mkdir(const std::string& path) {
  std::string body = pathBody(path);
  putAttrs(body, Attrs{});
  return statusCall(kMkdir, body, "mkdir " + base::quote(path));
}

base::Status Client::rename(const std::string& from, const std::string& to) {
  std::string body = pathBody(from);
  wire::putString(body, to);
  return statusCall(kRename, body, "rename " + base::quote(from));
}

base::Status Client::posixRename(const std::string& from, const std::string& to) {
  const std::string what = "rename " + base::quote(from);
  // Checked here, so without the extension no request is sent and the caller can recognise
  // ENOTSUP.
  if (!hasExtension(kPosixRename)) return base::fail(what, base::Error("the server cannot replace items", ENOTSUP));
  std::string body;
  wire::putString(body, kPosixRename);
  wire::putString(body, from);
  wire::putString(body, to);
  return statusCall(kExtended, body, what);
}

std::future<base::Result<Reply>> Client::sendStat(const std::string& path) { return send(kStat, pathBody(path)); }

std::future<base::Result<Reply>> Client::sendReadLink(const std::string& path) {
  return send(kReadlink, pathBody(path));
}

base::Result<std::string> Client::readLink(const std::string& path) {
  return linkOf(call(kReadlink, pathBody(path)), "readlink " + base::quote(path));
}

base::Result<std::string> Client::linkOf(const base::Result<Reply>& reply, const std::string& what) {
  if (!reply || reply->kind != kName) return std::unexpected(failureOf(reply, what));
  wire::Reader r(reply->body);
  std::uint32_t count = 0;
  std::string_view target;
  // The answer has the form of a listing, but a link has exactly one target. The name is returned
  // as it came, without usableName(), because targets may well hold "/".
  if (!r.u32(count) || count != 1 || !r.string(target)) return std::unexpected(badReply(what));
  return std::string(target);
}

base::Status Client::symlink(const std::string& target, const std::string& path) {
  // OpenSSH's server takes the two paths the other way round from the
  // draft, and its PROTOCOL notes make that order the one to send.
  std::string body = pathBody(target);
  wire::putString(body, path);
  return statusCall(kSymlink, body, "symlink " + base::quote(path));
}

std::future<base::Result<Reply>> Client::sendRead(const std::string& handle, std::uint64_t offset,
                                                  std::uint32_t length) {
  std::string body = pathBody(handle);
  putU64(body, offset);
  wire::putU32(body, length);
  return send(kRead, body);
}

std::future<base::Result<Reply>> Client::sendWrite(const std::string& handle, std::uint64_t offset,
                                                   std::string_view data) {
  std::string body = pathBody(handle);
  putU64(body, offset);
  wire::putString(body, data);
  return send(kWrite, body);
}

// End of file gives an empty string and not an error, so a caller reading ahead can tell the end
// from a failure.
base::Result<std::string> Client::dataOf(base::Result<Reply> reply, const std::string& path) {
  const std::string what = "reading " + base::quote(path);
  if (reply && reply->kind == kData) {
    wire::Reader r(reply->body);
    std::string_view data;
    if (!r.string(data)) return std::unexpected(badReply(what));
    return std::string(data);
  }
  wire::Reader r(reply ? std::string_view(reply->body) : std::string_view());
  std::uint32_t code = 0;
  if (reply && reply->kind == kStatus && r.u32(code) && code == kEof) return std::string();
  return std::unexpected(failureOf(reply, what));
}

}  // namespace norvo::files::sftp
