/*
 * Builds frames, each a 4-byte big-endian length, a kind byte and the payload, and reads them back
 * from any byte source. Both encoders go through buildFrame(): encodeFrame() refuses an oversized
 * payload, while encodeBytes() splits it. On the way in, readFrame() takes its bytes through
 * readExactly(), which empties the buffer before fill() may replace it. pos_ and end_ bound the
 * unread bytes, and lastRead_ carries the size of one fill to the next, where it decides the
 * buffer's size.
 */
#include "engine/keeper/frame.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace norvo::keeper {
namespace {

void putHeader(std::string& out, FrameKind kind, std::size_t payloadLen) {
  // The length counts the kind byte but not its own four bytes. A payload of 300 bytes gives 301,
  // written as 00 00 01 2D; an empty one gives 1, so 0 never stands for a real frame.
  const auto n = static_cast<std::uint32_t>(payloadLen + 1);
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.push_back(static_cast<char>(kind));
}

std::string buildFrame(FrameKind kind, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  putHeader(out, kind, payload.size());
  out.append(payload);
  return out;
}

}  // namespace

base::Result<std::string> encodeFrame(FrameKind kind, std::string_view payload) {
  if (payload.size() > kMaxPayload)
    return base::fail(fmt::format("keeper: frame of {} bytes is too large", payload.size()));
  return buildFrame(kind, payload);
}

std::vector<std::string> encodeBytes(FrameKind kind, std::string_view data) {
  std::vector<std::string> frames;
  // Rounds up: one byte more than kMaxPayload needs two frames.
  frames.reserve((data.size() + kMaxPayload - 1) / kMaxPayload);
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kMaxPayload);
    frames.push_back(buildFrame(kind, data.substr(0, n)));
    data.remove_prefix(n);
  }
  return frames;
}

base::Result<std::string> encodeJson(FrameKind kind, const base::OrderedJson& value) {
  return encodeFrame(kind, base::dumpLine(value));
}

std::vector<EncodedFrame> share(std::vector<std::string> frames) {
  std::vector<EncodedFrame> out;
  out.reserve(frames.size());
  for (auto& f : frames) out.push_back(std::make_shared<const std::string>(std::move(f)));
  return out;
}

std::string sizePayload(int columns, int rows) {
  // 300 columns become the bytes 01 2C. A value of 65536 would be written as 0, which sizeOf()
  // refuses.
  const auto c = static_cast<std::uint16_t>(columns);
  const auto r = static_cast<std::uint16_t>(rows);
  return {static_cast<char>(c >> 8), static_cast<char>(c), static_cast<char>(r >> 8), static_cast<char>(r)};
}

std::optional<TermSize> sizeOf(std::string_view payload) {
  if (payload.size() != kSizePayloadLen) return std::nullopt;
  // Goes through unsigned char because a negative char, such as 0x90 where char is signed, would
  // widen with its upper bits set and spoil the OR below.
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(payload[i])); };
  const int columns = static_cast<int>(byte(0) << 8 | byte(1));
  const int rows = static_cast<int>(byte(2) << 8 | byte(3));
  if (columns == 0 || rows == 0) return std::nullopt;
  return TermSize{columns, rows};
}

// A bufferSize of 100000 starts at 16384 and may grow to 32768, 65536 and then 100000; one of 4096
// stays at 4096. The later members use startSize_, so it must stay declared before them in the
// class.
FrameReader::FrameReader(ReadFn read, std::size_t bufferSize)
    : read_(std::move(read)),
      startSize_(std::clamp(bufferSize, kHeaderSize, kStartReadBuffer)),
      maxSize_(std::max(bufferSize, startSize_)),
      buf_(mapBuffer(startSize_)) {}

void FrameReader::Unmap::operator()(char* p) const { ::munmap(p, size); }

FrameReader::Buffer FrameReader::mapBuffer(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // There is no error path here: a reader either has its buffer or the process ends.
  if (p == MAP_FAILED) std::abort();
  return Buffer(static_cast<char*>(p), Unmap{size});
}

void FrameReader::resizeAfter(std::size_t got) {
  std::size_t want = size();
  // With a start size of 16384, a read under 4096 bytes shrinks the buffer, a full one doubles it,
  // and one in between leaves it alone. The new mapping does not take over the old contents.
  if (got == size()) want = std::min(size() * 2, maxSize_);
  else if (got < startSize_ / 4) want = startSize_;
  if (want != size()) buf_ = mapBuffer(want);
}

base::Result<std::size_t> readWhenReady(int fd, char* buf, std::size_t len) {
  bool socket = true;
  for (;;) {
    // Tries without blocking first and polls when nothing is there, so waiting input costs no
    // extra call.
    const ssize_t n = socket ? ::recv(fd, buf, len, MSG_DONTWAIT) : ::read(fd, buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A pipe ends up here and is read plainly from then on. The flag lasts for this call, so the
    // next call tries recv again.
    if (errno == ENOTSOCK && socket) {
      socket = false;
      continue;
    }
    if (!socket || (errno != EAGAIN && errno != EWOULDBLOCK)) return base::failErrno("read", errno);
    timeval limit{};
    socklen_t size = sizeof limit;
    int wait = -1;
    // MSG_DONTWAIT bypasses the socket's own timeout, so it is passed to poll instead.
    // Microseconds round up: 200 becomes 1 ms, not 0, which would make poll return at once. A
    // limit of zero means none and leaves the wait at -1.
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) == 0 && (limit.tv_sec > 0 || limit.tv_usec > 0))
      wait = static_cast<int>(std::min<long long>(INT_MAX, limit.tv_sec * 1000LL + (limit.tv_usec + 999) / 1000));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    // Reported as EAGAIN, the error a blocking read gives when SO_RCVTIMEO runs out.
    if (ready == 0) return base::failErrno("read", EAGAIN);
    if (ready < 0 && errno != EINTR) return base::failErrno("read", errno);
  }
}

FrameReader FrameReader::forFd(int fd, std::size_t bufferSize) {
  return FrameReader([fd](char* buf, std::size_t len) { return readWhenReady(fd, buf, len); }, bufferSize);
}

// Called with the buffer empty: every caller takes what it holds first.
base::Status FrameReader::fill() {
  pos_ = end_ = 0;
  resizeAfter(lastRead_);
  NORVO_ASSIGN_OR_RETURN(std::size_t n, read_(buf_.get(), size()));
  if (n == 0) return base::fail(kEndOfStream);
  // Set here and not by the direct reads in readExactly(), so a large payload read past the buffer
  // does not make it grow.
  end_ = lastRead_ = n;
  return {};
}

// Copies what the buffer holds, then reads large remainders straight into
// `out` so a 1 MiB payload does not pass through a 4 KiB buffer.
base::Status FrameReader::readExactly(char* out, std::size_t n) {
  while (n > 0) {
    if (pos_ < end_) {
      const std::size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, buf_.get() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
      continue;
    }
    if (n >= size()) {
      // Asks for no more than n bytes, so the start of the next frame stays in the source.
      NORVO_ASSIGN_OR_RETURN(std::size_t got, read_(out, n));
      if (got == 0) return base::fail(kEndOfStream);
      out += got;
      n -= got;
      continue;
    }
    NORVO_TRY(fill());
  }
  return {};
}

namespace {

// A stream that ends inside a frame is cut short, not cleanly ended.
base::Error midFrame(base::Error e) {
  // The end of the stream is recognised by its text, so a source that reports its own end must use
  // kEndOfStream; other errors pass through unchanged.
  if (e.message() == kEndOfStream) return base::Error("keeper: stream ended inside a frame");
  return e;
}

}  // namespace

namespace {

// The length field of a frame header.
std::uint32_t lengthOf(const unsigned char* header) {
  return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
         std::uint32_t{header[3]};
}

}  // namespace

bool FrameReader::hasBufferedFrame() const {
  // Without a whole header the length bytes below might not be there yet.
  if (end_ - pos_ < kHeaderSize) return false;
  const std::uint32_t n = lengthOf(reinterpret_cast<const unsigned char*>(buf_.get() + pos_));
  // A length of 6 needs 4 + 6 = 10 buffered bytes. A bad length gives false here and is left for
  // readFrame() to report.
  return n != 0 && n <= kMaxFrame && end_ - pos_ >= 4 + std::size_t{n};
}

base::Result<Frame> FrameReader::readFrame() {
  unsigned char header[kHeaderSize];
  // With no byte of a frame taken yet, an end is clean; past this line the same end goes through
  // midFrame().
  if (pos_ == end_) NORVO_TRY(fill());  // a clean end here is kEndOfStream as it stands
  if (auto got = readExactly(reinterpret_cast<char*>(header), kHeaderSize); !got)
    return base::fail(midFrame(got.error()));
  const std::uint32_t n = lengthOf(header);
  // Must precede the resize: with n = 0, n - 1 would wrap to 4294967295. A length of 1 is valid
  // and gives an empty payload.
  if (n == 0 || n > kMaxFrame) return base::fail(kBadFrameLength);
  Frame frame;
  frame.kind = header[4];
  frame.payload.resize(n - 1);
  if (auto got = readExactly(frame.payload.data(), n - 1); !got)
    return base::fail(midFrame(got.error()));
  return frame;
}

}  // namespace norvo::keeper
