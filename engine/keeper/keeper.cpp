#include "engine/keeper/keeper.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/keeper/agent_pointer.h"
#include "engine/keeper/detail/keeper_impl.h"
#include "engine/keeper/idle_pages.h"
#include "engine/keeper/json_input.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/paged_thread.h"
#include "engine/keeper/spawn.h"

namespace norvo::keeper {

using base::Json;
using base::OrderedJson;

// ---- Configuration ----

namespace {

template <class T>
bool field(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_integral_v<T>) {
    // A number the integer cannot hold (1e30, 2^64) is refused: converting
    // it would be undefined.
    if (it->is_number_float()) {
      const double d = it->get<double>();
      if (!(d >= -0x1p63 && d < 0x1p63)) return false;
    } else if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT64_MAX}) {
      return false;
    }
  }
  try {
    out = it->get<T>();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

base::Result<Config> parseConfig(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail(parseErrorText(text));
  if (!j.is_object()) return base::fail("not a JSON object");
  Config c;
  std::vector<std::string> env;
  const bool ok = field(j, "socket", c.socket) && field(j, "keeper_id", c.keeperId) && field(j, "path", c.path) &&
                  field(j, "argv", c.argv) && field(j, "dir", c.dir) && field(j, "columns", c.columns) &&
                  field(j, "rows", c.rows) && field(j, "build", c.build);
  if (!ok) return base::fail("a key holds a value of the wrong type");
  if (auto it = j.find("env"); it != j.end() && !it->is_null()) {
    if (!field(j, "env", env)) return base::fail("env is not a list of strings");
    c.env = std::move(env);
  }
  if (auto it = j.find("meta"); it != j.end() && !it->is_null()) {
    auto meta = metaFrom(*it);
    if (!meta) return base::fail("meta is not a Meta record");
    c.meta = std::move(*meta);
  }
  return c;
}

OrderedJson toJson(const Config& c) {
  OrderedJson j = OrderedJson::object();
  j["socket"] = c.socket;
  j["keeper_id"] = c.keeperId;
  j["path"] = c.path;
  j["argv"] = c.argv;
  j["dir"] = c.dir;
  if (c.env) j["env"] = *c.env;
  j["columns"] = c.columns;
  j["rows"] = c.rows;
  j["meta"] = toJson(c.meta);
  base::setOmitEmpty(j, "build", c.build);
  return j;
}

base::Result<std::string> newId() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::failErrno("keeper: random source", errno);
    }
    got += static_cast<std::size_t>(n);
  }
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

namespace detail {

std::string signalName(int sig) {
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return fmt::format("signal {}", sig);
}

namespace {

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

term::Options emulatorOptions(TermSize size) {
  term::Options o;
  o.columns = size.columns;
  o.rows = size.rows;
  o.historyLimit = -1;
  o.hostname = hostName();
  return o;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

// ---- Start ----

Keeper::Keeper(Config cfg, PtyProcess program, std::vector<Endpoint> endpoints, EventLoop loop, Wake wake)
    : cfg_(std::move(cfg)),
      started_(static_cast<std::int64_t>(std::time(nullptr))),
      identity_(identityOf(::getpid())),
      ptmx_(std::move(program.master)),
      pid_(program.pid),
      loop_(std::move(loop)),
      wake_(std::move(wake)),
      endpoints_(std::move(endpoints)),
      modes_(emulatorOptions({static_cast<int>(cfg_.columns), static_cast<int>(cfg_.rows)})),
      kept_(modes_, {static_cast<int>(cfg_.columns), static_cast<int>(cfg_.rows)}),
      screen_(screenOptions(static_cast<int>(cfg_.columns), static_cast<int>(cfg_.rows), notices_,
                            [this] { return screen_.status(); })),
      size_{static_cast<int>(cfg_.columns), static_cast<int>(cfg_.rows)},
      meta_(cfg_.meta),
      events_(eventsPath(cfg_.socket)),
      description_(descriptionPath(cfg_.socket)) {
  // Reads gather what is there without waiting (see readOutput).
  ::fcntl(ptmx_.get(), F_SETFL, ::fcntl(ptmx_.get(), F_GETFL) | O_NONBLOCK);
}

base::Result<Keeper*> Keeper::start(Config cfg) {
  if (cfg.columns <= 0 || cfg.rows <= 0) {
    cfg.columns = 80;
    cfg.rows = 24;
  }
  cfg.columns = std::min<std::int64_t>(cfg.columns, kMaxTermSide);
  cfg.rows = std::min<std::int64_t>(cfg.rows, kMaxTermSide);
  capFields(cfg.meta);
  std::vector<Endpoint> endpoints;
  endpoints.push_back({cfg.socket, false, {}});
  endpoints.push_back({joinPath(cfg.socket), true, {}});
  auto removeSockets = [&] {
    for (auto& e : endpoints) {
      if (e.ln) removeFile(e.path);
    }
  };
  auto loop = EventLoop::make();
  if (!loop) return base::fail(loop.error());
  auto wake = Wake::make();
  if (!wake) return base::fail(wake.error());
  for (auto& e : endpoints) {
    auto ln = listenUnix(e.path);
    if (!ln) {
      removeSockets();
      return base::fail(ln.error());
    }
    e.ln = std::move(*ln);
  }
  PtyLaunch launch{cfg.path, cfg.argv, cfg.dir, cfg.env,
                   {static_cast<int>(cfg.columns), static_cast<int>(cfg.rows)}};
  auto program = spawnOnPty(launch);
  if (!program) {
    removeSockets();
    return base::fail("start " + cfg.path, program.error());
  }
  // The program has its environment: the keeper, which lives as long, need not keep a copy.
  cfg.env.reset();
  return new Keeper(std::move(cfg), std::move(*program), std::move(endpoints), std::move(*loop), std::move(*wake));
}

// ---- Tasks ----

base::Status Keeper::begin(const sigset_t& signals) {
  // The signals arrive as reads of signals_: no thread waits for them.
  signals_ = UniqueFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals_) return base::failErrno("keeper: signals", errno);
  NORVO_TRY(loop_.watch(signals_.get(), EPOLLIN, [this](std::uint32_t) { takeSignals(); }));
  NORVO_TRY(loop_.watch(wake_.fd(), EPOLLIN, [this](std::uint32_t) {
    wake_.clear();
    // What describe() handed over is written here, outside every lock.
    description_.flush();
    restOutput();
  }));
  // Input the program was not ready for waits until it is (flushInput).
  NORVO_TRY(loop_.watch(ptmx_.get(), EPOLLONESHOT, [this](std::uint32_t) { flushInput(); }));
  for (std::size_t i = 0; i < endpoints_.size(); ++i) NORVO_TRY(watchListener(i));
  NORVO_TRY(watchExit());
  // The read buffer: pages of their own, never filled in advance, so a quiet
  // shell's keeper holds only the few its reads have filled, and hands even
  // those back once output stops (outputQuiet).
  void* pages = ::mmap(nullptr, kReadChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  readPagesOwn_ = pages != MAP_FAILED;
  if (!readPagesOwn_) {
    readHeap_ = std::make_unique_for_overwrite<char[]>(kReadChunk);  // shares pages with the heap: never given back
    pages = readHeap_.get();
  }
  readBuf_ = std::span<char>(static_cast<char*>(pages), kReadChunk);
  // The output loop rests while the program is quiet; the main loop then
  // watches the terminal through a descriptor of its own (input has ptmx_).
  outputFd_ = UniqueFd(::fcntl(ptmx_.get(), F_DUPFD_CLOEXEC, 0));
  if (!outputFd_) return base::failErrno("keeper: terminal", errno);
  NORVO_TRY(loop_.watch(outputFd_.get(), EPOLLONESHOT, [this](std::uint32_t) { resumeOutput(); }));
  NORVO_TRY(output_.start("output", [this] { outputLoop(); }));
  return {};
}

void Keeper::abandon() {
  description_.close();
  ::kill(-pid_, SIGKILL);
  std::lock_guard lock(lnMu_);
  finishing_ = true;
  for (auto& e : endpoints_) removeFile(e.path);
  removeFile(descriptionPath(cfg_.socket));
  events_.remove();
}

namespace {

// The lowest address of the calling thread's stack; 0 when unknown.
std::uintptr_t stackFloor() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attr, &low, &size) == 0;
  ::pthread_attr_destroy(&attr);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

// Hands the pages of the calling thread's stack between `floor` and the
// caller's frame back to the system. A thread that goes to sleep for long
// after deep calls (the main loop after start-up or a description written,
// the output loop after drawing) would otherwise keep pages that hold
// nothing live for the keeper's life; a deep call later faults in fresh ones.
[[gnu::noinline]] void releaseStackBelowHere(std::uintptr_t floor) {
  if (floor == 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The stack's lowest address in use: everything live lies above it, and
  // the madvise call below needs only a few words past it.
  const auto deepest = reinterpret_cast<std::uintptr_t>(__builtin_alloca(1));
  constexpr std::uintptr_t kCallRoom = 256;
  const std::uintptr_t below = (deepest - kCallRoom) & ~(page - 1);
  const std::uintptr_t from = (floor + page - 1) & ~(page - 1);
  // Part of the range may not be mapped yet (the stack grows on demand): the
  // mapped part is released all the same.
  if (below > from) ::madvise(reinterpret_cast<void*>(from), below - from, MADV_DONTNEED);
}

}  // namespace

void Keeper::serve() {
  // Read once: for the main thread it takes a walk through the process's mappings.
  const std::uintptr_t floor = stackFloor();
  bool rested = false;
  for (;;) {
    const auto next = upkeep();
    // A keeper nobody uses, whose program is quiet, gives its heap's free
    // pages back as it comes to rest (after start-up too), and maps only the
    // code and constants of this loop while it waits: each wake-up maps what
    // it runs again.
    const bool rest = resting();
    if (rest && !rested) ::malloc_trim(0);
    rested = rest;
    if (rest) releaseProgramPages();
    releaseStackBelowHere(floor);
    loop_.wait(next);
  }
}

bool Keeper::resting() {
  if (output_.started()) return false;
  std::lock_guard lock(out_);
  return !connected();
}

void Keeper::takeSignals() {
  signalfd_siginfo info;
  while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGUSR1) {
      reachNow_ = true;  // the upkeep after this wait looks at once
      continue;
    }
    const std::string name = signalName(sig);
    note("signal " + name + ": ending");
    End e;
    e.how = "signalled";
    e.signal = name;
    finishWith(std::move(e));
  }
}

base::Status Keeper::watchListener(std::size_t index) {
  int ln;
  {
    std::lock_guard lock(lnMu_);
    ln = endpoints_[index].ln.get();
  }
  // Accepting takes what is there and never waits: the loop waits for all.
  ::fcntl(ln, F_SETFL, ::fcntl(ln, F_GETFL) | O_NONBLOCK);
  return loop_.watch(ln, EPOLLIN, [this, index](std::uint32_t) { accept(index); });
}

void Keeper::accept(std::size_t index) {
  for (;;) {
    int ln;
    bool join;
    {
      std::lock_guard lock(lnMu_);
      ln = endpoints_[index].ln.get();
      join = endpoints_[index].join;
      if (finishing_) {
        // Finishing shut the listener down: it would be ready for ever.
        loop_.unwatch(ln);
        return;
      }
    }
    int conn = ::accept4(ln, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      auto fd = std::make_shared<UniqueFd>(conn);
      // Without a thread for it the client is refused (its connection
      // closes with fd); the shell and the other clients go on.
      if (auto made = base::startThread([this, fd, join] { session(std::move(*fd), join); }); !made)
        note("a client was refused: " + made.error().text());
      continue;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // Out of descriptors or memory for now: clients come back once some
      // are freed. The listener stays ready, so the loop comes back here.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return;
    }
    // A listener that fails for good takes no more clients; the
    // reachability check listens again once its file is gone.
    loop_.unwatch(ln);
    return;
  }
}

std::size_t Keeper::readReady(std::span<char> buf, bool& ended) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(ptmx_.get(), buf.data() + got, buf.size() - got);
    if (n > 0) {
      bufferUsed_ = true;
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: every holder of the program's side is gone; what came first still counts.
    ended = !(n < 0 && errno == EAGAIN);
    break;
  }
  return got;
}

// Reads what the program has written, up to kReadChunk: waits for the first
// bytes, then takes whatever else is already there. The terminal hands out
// at most a few KiB per read, and gathering them costs one delivery, one
// lock and one client wake-up per batch instead of per read.
std::size_t Keeper::readOutput(std::span<char> buf) {
  for (;;) {
    bool ended = false;
    if (const std::size_t got = readReady(buf, ended); got > 0 || ended) return got;
    pollfd p{ptmx_.get(), POLLIN, 0};
    const auto wait = bufferUsed_ ? kQuietBeforeTrim : kOutputRest;
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(wait).count())) != 0) continue;
    // Once output has stopped for a while, what it used goes back; once it
    // has stopped for longer, the loop rests.
    if (!bufferUsed_) return kRested;
    outputQuiet(buf);
  }
}

void Keeper::outputQuiet(std::span<char> buf) {
  // The read buffer's own pages: the next read faults in what it fills.
  if (readPagesOwn_) ::madvise(buf.data(), buf.size(), MADV_DONTNEED);
  bufferUsed_ = false;
  releaseStackBelowHere(stackFloor());  // the emulator's deepest calls
  if (sinceTrim_ < kTrimAfter) return;
  // A burst of output is over: the kept output shrinks to what replays
  // carry, and the memory its frames and buffers used goes back to the
  // system, so an idle keeper stays small.
  {
    std::lock_guard lock(out_);
    kept_.settle();
  }
  ::malloc_trim(0);
  sinceTrim_ = 0;
}

std::shared_ptr<Peer> Keeper::takeOutput(std::string_view bytes) {
  sinceTrim_ += bytes.size();
  const std::vector<EncodedFrame> frames = share(encodeBytes(kFrameOutput, bytes));
  std::lock_guard lock(out_);
  // The clients first: under out_ the order is the same to anyone attaching,
  // and an echo reaches the holder without waiting for the keeper's own copy.
  deliver(frames);
  screen_.write(bytes);
  markDrawn();
  kept_.keep(bytes);
  return holder_;
}

void Keeper::outputEnded() {
  std::lock_guard lock(out_);
  readDone_ = true;
  readDoneCv_.notify_all();
}

void Keeper::outputLoop() {
  for (;;) {
    const std::size_t n = readOutput(readBuf_);
    if (n == kRested) {
      // The main loop watches the terminal until the program writes again.
      outputRested_ = true;
      wake_.signal();
      return;
    }
    if (n == 0) break;
    // A slow holder slows the program: its output waits in the terminal.
    if (auto holder = takeOutput(std::string_view(readBuf_.data(), n))) holder->waitBelow(kHolderQueued);
  }
  outputEnded();
}

void Keeper::resumeOutput() {
  if (outputRested_.exchange(false)) output_.join();
  if (output_.started()) return;
  {
    std::lock_guard lock(out_);
    if (readDone_) return;
  }
  if (output_.start("output", [this] { outputLoop(); })) return;
  // No thread to be had: this loop takes what is there itself, without
  // waiting for a slow holder, and watches for more.
  bool ended = false;
  const std::size_t got = readReady(readBuf_, ended);
  if (got > 0) takeOutput(std::string_view(readBuf_.data(), got));
  if (ended) outputEnded();
  else loop_.rearm(outputFd_.get(), EPOLLIN | EPOLLONESHOT);
}

void Keeper::restOutput() {
  if (!outputRested_.exchange(false)) return;
  output_.join();
  loop_.rearm(outputFd_.get(), EPOLLIN | EPOLLONESHOT);
}

base::Status Keeper::watchExit() {
  exitFd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (exitFd_) {
    return loop_.watch(exitFd_.get(), EPOLLIN, [this](std::uint32_t) {
      reapProgram(/*wait=*/false);
    });
  }
  // A system without process descriptors: a thread waits for the end instead.
  return base::startThread([this] { reapProgram(/*wait=*/true); });
}

void Keeper::reapProgram(bool wait) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);  // exits only: no stopped-process reports
  while (r < 0 && errno == EINTR);
  if (r == 0) return;  // not ended after all: the descriptor says so again
  if (exitFd_) {
    loop_.unwatch(exitFd_.get());
    exitFd_.reset();
    // This is the main loop: a resting output loop must take the program's
    // last output before the Exit goes out.
    resumeOutput();
  }
  Exit e{-1, ""};
  if (r == pid_ && WIFEXITED(status)) e.code = WEXITSTATUS(status);
  else if (r == pid_ && WIFSIGNALED(status)) e.signal = signalName(WTERMSIG(status));
  {
    // Output still in the terminal goes out before the Exit.
    std::unique_lock lock(out_);
    readDoneCv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return readDone_; });
  }
  note(fmt::format("program ended: code {} {}", e.code, e.signal));
  auto frame = encodeJson(kFrameExit, toJson(e));
  {
    std::lock_guard lock(out_);
    exit_ = e;
    describe();
  }
  // A client told of the end may ask at once to have the shell removed, which
  // reads the description: it must already say the program ended.
  description_.flush();
  std::lock_guard lock(out_);
  if (frame) deliver(share({std::move(*frame)}));
  if (!connected()) startExpiry();
}

void Keeper::startExpiry() {
  // The timer thread must not block, and finishing does; without a thread of
  // its own it finishes there all the same, since the process ends with it.
  idle_ = clock_->after(kExitedIdle, [this] {
    if (!base::startThread([this] { finish("expired"); })) finish("expired");
  });
}

bool Keeper::waitForGroupGone(std::chrono::milliseconds within) {
  const auto deadline = base::Clock::now() + within;
  for (;;) {
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) return true;
    const auto now = base::Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<base::Clock::duration>(std::chrono::milliseconds(50), deadline - now));
  }
}

void Keeper::stop() {
  if (::kill(pid_, 0) == 0) {
    ::kill(-pid_, SIGTERM);
    if (!waitForGroupGone(kStopGrace)) {
      ::kill(-pid_, SIGKILL);
      waitForGroupGone(std::chrono::seconds(2));
    }
  }
  const auto deadline = base::Clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lock(out_);
      if (exit_) break;
    }
    if (base::Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  finish("stopped");
}

// ---- Finishing ----

void Keeper::finishWith(End end) {
  std::vector<std::shared_ptr<Peer>> clients;
  {
    std::lock_guard lock(out_);
    if (ending_) return;
    ending_ = true;
    end.exit = exit_;
    clients = peers();
  }
  note("ending: " + end.how);
  end.version = 1;
  end.keeperId = cfg_.keeperId;
  end.ended = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
  end.events.clear();
  writeEnd(endPath(cfg_.socket), end, /*replace=*/true);
  events_.remove();
  if (!end.exit) ::kill(-pid_, SIGHUP);
  {
    std::lock_guard lock(lnMu_);
    finishing_ = true;
    for (auto& e : endpoints_) {
      // The main loop sees the listener fail and leaves it; the descriptor goes with the process.
      ::shutdown(e.ln.get(), SHUT_RDWR);
      removeFile(e.path);
    }
  }
  description_.close();  // a write in progress must not bring the file back
  removeFile(descriptionPath(cfg_.socket));
  removeAgent(cfg_.socket);
  const auto deadline = base::Clock::now() + kCloseWithin;
  {
    std::lock_guard lock(out_);
    for (auto& c : clients) c->closeAfter();
  }
  for (auto& c : clients) c->waitClosed(deadline);
  ptmx_.reset();
  ::_exit(0);  // other tasks may still run: no static destructors under them
}

void Keeper::describe() {
  if (ending_) return;
  Description d;
  d.keeperId = cfg_.keeperId;
  d.keeperPid = ::getpid();
  d.pid = pid_;
  d.started = started_;
  d.bootId = identity_.bootId;
  d.startTicks = identity_.startTicks;
  d.meta = meta_;
  d.exited = exit_.has_value();
  d.build = cfg_.build;
  d.attached = holder_ != nullptr;
  d.exit = exit_;
  d.preview = preview_;
  d.fullScreen = fullScreen_;
  d.screenTitle = title_;
  d.status = status_.state;
  d.statusKind = status_.kind;
  for (const auto& w : watchers_) d.watchers.push_back(w->who);
  d.push = observer_ != nullptr;
  description_.post(std::move(d));
  wake_.signal();
}

}  // namespace detail

// ---- The keep command ----

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

void redirectToNull() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  for (int target = 0; target <= 2; ++target) ::dup2(fd, target);
  if (fd > 2) ::close(fd);
}

// Everything up to "ready": the keeper, or null with the status `run`
// returns in `failed`. Not inlined: what it holds on the stack (the
// configuration, its text) must not stay in a frame that lasts as long as
// the keeper.
[[gnu::noinline]] detail::Keeper* startUp(const Observe& observe, const Clock& clock, const sigset_t& signals,
                                          int& failed) {
  auto text = readObjectText(STDIN_FILENO);
  auto cfg = text ? parseConfig(*text) : base::Result<Config>(std::unexpected(text.error()));
  if (!cfg) {
    say("error: bad configuration: " + cfg.error().text());
    failed = 2;
    return nullptr;
  }
  auto started = detail::Keeper::start(*cfg);
  if (!started) {
    say("error: " + started.error().text());
    failed = 1;
    return nullptr;
  }
  detail::Keeper* k = *started;
  k->useClock(clock);
  if (observe) {
    std::lock_guard lock(k->out());
    k->observeWith(observe);
  }
  k->note(fmt::format("started: keeper {}, program {} ({}), build {}", ::getpid(), k->programPid(), cfg->path,
                      detail::quote(cfg->build)));
  {
    std::lock_guard lock(k->out());
    k->describe();
  }
  k->watchInfo();
  base::Status begun = k->begin(signals);
  if (!begun) {
    // Tasks already started read the program and the files: the process
    // ends at once, without running destructors under them.
    k->abandon();
    say("error: " + begun.error().text());
    ::_exit(1);
  }
  k->publish();  // a listing finds the keeper as soon as it is ready
  say("ready");
  redirectToNull();
  return k;
}

}  // namespace

int run(const Observe& observe, const Clock& clock) {
  // The main loop takes these; every thread made later inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  // SIGUSR1 does not end the keeper: it asks for a reachability check.
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // A stream of output allocates and frees frames and megabyte buffers all
  // the time: they stay in one heap and are reused while output flows (left
  // to itself, the allocator would hand them back and fault them in again on
  // every frame), and the output loop gives the heap back once a burst is
  // over (readOutput).
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);

  // Start-up runs on a thread of its own: the blocks it frees on the way
  // (the configuration's text and tree, the first descriptions) would stay
  // in the main thread's cache of freed blocks for the keeper's life,
  // scattered among what lives on; a thread's cache goes back to the heap
  // when it ends, and the heap gives whole free pages back.
  int failed = 0;
  detail::Keeper* k = nullptr;
  auto begin = [&] { k = startUp(observe, clock, signals, failed); };
  PagedThread starter;
  if (starter.start("start", begin)) starter.join();
  else begin();
  if (k == nullptr) return failed;
  k->serve();
}

}  // namespace norvo::keeper
