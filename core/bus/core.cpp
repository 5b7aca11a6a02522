#include "core/bus/core.h"

#include <unistd.h>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>

#include "base/thread.h"
#include "core/bus/crash_report.h"
#include "core/bus/file_hosts.h"
#include "core/bus/unbuilt.h"
#include "engine/keeper/client_start.h"
#include "proto/decode.h"
#include "proto/text_fields.h"

extern char** environ;

namespace norvo::bus {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Log;

// How long stop waits for keeper connections on hosts to be let go of; each
// gives its host's side two seconds at most.
constexpr std::chrono::milliseconds kLinkSettle{3000};
// How long stop waits for the dispatcher to finish the message in hand.
constexpr std::chrono::milliseconds kDispatcherEnd{5000};

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The terminal a message is addressed to, for the kinds that are held while
// their terminal opens; 0 for every other kind.
std::uint64_t terminalOf(const AppToCore& m) {
  switch (m.kind_case()) {
    case AppToCore::kTake: return m.take().terminal_id();
    case AppToCore::kStartOver: return m.start_over().terminal_id();
    case AppToCore::kWrite: return m.write().terminal_id();
    case AppToCore::kResize: return m.resize().terminal_id();
    case AppToCore::kInput: return m.input().terminal_id();
    case AppToCore::kDetach: return m.detach().terminal_id();
    case AppToCore::kAck: return m.ack().terminal_id();
    case AppToCore::kTriggers: return m.triggers().terminal_id();
    case AppToCore::kClose: return m.close().terminal_id();
    default: return 0;
  }
}

}  // namespace

base::Result<std::shared_ptr<Core>> Core::create(Output out) {
  std::shared_ptr<Core> core(new Core(std::move(out)));
  NORVO_TRY(base::startThread([core] { core->dispatch(); }));
  return core;
}

Core::Core(Output out)
    : out_(std::move(out)),
      inbox_(kQueueCapacity),
      ctx_(base::Context::withCancel(base::Context::background())),
      handlers_(defaultHandlers()),
      pool_(poolLinger()),
      environment_(processEnvironment()),
      deviceFiles_(std::make_shared<FileHost>()) {}

Core::~Core() = default;

void Core::submit(std::string bytes) {
  // A keystroke that finds the dispatcher with nothing in hand and nothing
  // queued goes to its shell from the app's own thread: one thread hand-off
  // fewer before the shell sees it and echoes. The first byte is the tag of
  // the input field, which an encoded input message starts with.
  constexpr char kInputTag = (AppToCore::kInputFieldNumber << 3) | 2;
  if (!bytes.empty() && bytes[0] == kInputTag && inbox_.runIfIdle([&] { return inputNow(bytes); })) return;
  inbox_.pushMessage(std::move(bytes));
}

bool Core::inputNow(const std::string& bytes) {
  auto message = proto::decodeAppToCore(bytes);
  // Input carries no host bytes, so it needs no unescaping (handleBytes).
  if (!message || !message->has_input()) return false;
  const std::uint64_t id = message->input().terminal_id();
  std::shared_ptr<TerminalRecord> record;
  {
    std::lock_guard lock(mu_);
    // Input for a terminal that is still opening is held by the dispatcher.
    if (opening_.contains(id)) return false;
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return false;
    record = it->second;
  }
  return record->host->tryInput(message->input());
}

void Core::stop() {
  if (stopped_.exchange(true)) return;
  // Closing the inbox first releases an app thread that waits in submit at
  // once, even while a callback is still running.
  inbox_.close();
  ctx_.cancel();
  {
    std::lock_guard lock(outMu_);  // waits for a callback in progress
    closed_ = true;
  }
  std::map<std::uint64_t, std::shared_ptr<TerminalRecord>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(terminals_);
  }
  for (const auto& [id, record] : taken) letGo(*record);
  keeper::reapKeepers();  // keepers that ended are collected; the others live on alone
  keeper::stopReaping();
  stopForwards();
  closePages();
  // Hang-ups sent just now reach their keepers before the connections go.
  (void)keeperLinks_->waitFor(kLinkSettle);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Listing keys being put on a host finish on their connection before the
  // pool closes it, or a quit right after a first login loses them; one
  // held up by a frozen host ends when its connection closes.
  (void)listingPuts_.waitFor(kLinkSettle);
  closePool();
  listingPuts_.wait();
  // The dispatcher is a thread of its own that nobody joins: stop returns
  // once it has finished what it was handling, so nothing of it runs on
  // while the process ends (libcrypto's exit handler frees locks it used).
  if (!onDispatcherThread()) (void)dispatcherDone_.waitFor(kDispatcherEnd);
}

void Core::dispatch() {
  dispatcherThread_.store(std::this_thread::get_id());
  base::nameThisThread("norvo-dispatch");
  crash::protectThisThread();
  while (auto item = inbox_.next()) {
    if (auto* task = std::get_if<Task>(&*item)) {
      (*task)();
    } else {
      handleBytes(std::get<std::string>(*item));
    }
  }
  dispatcherDone_.cancel();
}

void Core::handleBytes(const std::string& bytes) {
  auto message = proto::decodeAppToCore(bytes);
  if (!message) {
    sendLog(Log::LEVEL_ERROR, "a message from the app could not be read: " + message.error().text());
    return;
  }
  // Names of files come back in the form they were sent in; below here they
  // are bytes again. Most messages hold none, which their bytes tell at once.
  if (proto::mayHoldTravellingForms(bytes)) proto::unescapeHostBytes(*message);
  handle(*message);
}

void Core::handle(const AppToCore& message) {
  Kind kind = message.kind_case();
  if (kind == AppToCore::KIND_NOT_SET) return;
  if (kind == AppToCore::kResize) {
    const auto& r = message.resize();
    wantSize(r.terminal_id(), r.columns(), r.rows());
  }
  if (std::uint64_t id = terminalOf(message); id != 0) {
    if (kind == AppToCore::kClose || kind == AppToCore::kDetach) cancelConnect(id);
    if (hold(id, message)) return;
  }
  if (const Route* route = handlers_.find(kind)) runRoute(*route, message);
}

void Core::runRoute(const Route& route, const AppToCore& message) {
  if (route.runs == Runs::kDispatcher) {
    route.handler(*this, message);
    return;
  }
  auto started = startTask([handler = route.handler, copy = std::make_shared<const AppToCore>(message), this] {
    handler(*this, *copy);
  });
  if (!started) {
    const auto* field = AppToCore::descriptor()->FindFieldByNumber(message.kind_case());
    sendLog(Log::LEVEL_ERROR, fmt::format("{} was not handled: {}", field != nullptr ? field->name() : "a request",
                                          started.error().text()));
    // A request that waits for its answer gets one that says why.
    if (auto answer = answerWithError(message, started.error().text())) send(*answer);
  }
}

bool Core::hold(std::uint64_t id, const AppToCore& message) {
  std::lock_guard lock(mu_);
  auto it = opening_.find(id);
  if (it == opening_.end()) return false;
  it->second.push_back(message);
  return true;
}

bool Core::beginOpen(std::uint64_t id) {
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    fresh = id != 0 && usedIDs_.insert(id).second;
    if (fresh) opening_[id];
  }
  if (!fresh) sendLog(Log::LEVEL_ERROR, fmt::format("terminal id {} is zero or was used before", id));
  return fresh;
}

void Core::finishOpen(std::uint64_t id) {
  if (onDispatcherThread()) {
    opened(id);
    return;
  }
  inbox_.pushTask([self = shared_from_this(), id] { self->opened(id); });
}

void Core::openFailed(std::uint64_t id, std::string why) {
  CoreToApp out;
  auto* event = out.mutable_event();
  event->set_terminal_id(id);
  event->set_open_failed(std::move(why));
  send(out);
  finishOpen(id);
}

void Core::opened(std::uint64_t id) {
  std::vector<AppToCore> held;
  {
    std::lock_guard lock(mu_);
    auto it = opening_.find(id);
    if (it == opening_.end()) return;
    held = std::move(it->second);
    opening_.erase(it);
  }
  for (const auto& message : held) handle(message);
}

std::shared_ptr<TerminalRecord> Core::terminal(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  auto it = terminals_.find(id);
  return it == terminals_.end() ? nullptr : it->second;
}

void Core::wantSize(std::uint64_t id, std::int64_t columns, std::int64_t rows) {
  if (id == 0 || columns <= 0 || rows <= 0) return;
  std::lock_guard lock(mu_);
  sizes_[id] = {columns, rows};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Core::wantedSize(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  auto it = sizes_.find(id);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

std::string Core::getenv(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (auto it = environment_.rbegin(); it != environment_.rend(); ++it) {
    std::string_view entry = *it;
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) == name) return std::string(entry.substr(eq + 1));
  }
  return {};
}

std::shared_ptr<const core::v1::Start> Core::startSettings() const {
  std::lock_guard lock(mu_);
  return start_;
}

Core::LocalSettings Core::localSettings() const {
  std::lock_guard lock(mu_);
  return {start_, keepersDir_, start_ ? localErr_ : "the core was not started"};
}

void Core::send(const CoreToApp& message) {
  std::string bytes;
  // A file name is whatever bytes its file system holds; sent as they are in
  // a text field they would make the app refuse the whole message, and a
  // folder holding one such name would never list. Names and paths travel
  // in a form that gives their bytes back; any other bad text gets U+FFFD.
  if (proto::holdsBadText(message)) {
    CoreToApp replaced = message;
    proto::replaceBadText(replaced);
    if (!replaced.SerializeToString(&bytes)) return;
  } else if (!message.SerializeToString(&bytes)) {
    return;
  }
  std::lock_guard lock(outMu_);
  if (closed_) return;
  out_(bytes);
}

// The frame goes inside the envelope as it is: a message field is its tag,
// its length and its bytes, and the frame has room for the first two.
void Core::sendFrame(termhost::EncodedFrame& frame) {
  using google::protobuf::io::CodedOutputStream;
  constexpr std::uint32_t kTag = CoreToApp::kFrameFieldNumber << 3 | 2;  // length-delimited
  static_assert(2 * 5 <= termhost::EncodedFrame::kMaxHeader, "a tag and a length of five bytes at most each");
  const std::string_view bytes = frame.bytes();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return;  // more than any message may hold
  std::uint8_t head[termhost::EncodedFrame::kMaxHeader];
  std::uint8_t* end = CodedOutputStream::WriteVarint32ToArray(kTag, head);
  end = CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(bytes.size()), end);
  const std::string_view message =
      frame.withHeader(std::string_view(reinterpret_cast<const char*>(head), static_cast<std::size_t>(end - head)));
  std::lock_guard lock(outMu_);
  if (closed_) return;
  out_(message);
}

void Core::sendLog(Log::Level level, std::string message) {
  CoreToApp out;
  out.mutable_log()->set_level(level);
  out.mutable_log()->set_message(std::move(message));
  send(out);
}

void Core::sendUnavailable(Kind kind) {
  const auto* field = AppToCore::descriptor()->FindFieldByNumber(kind);
  sendLog(Log::LEVEL_ERROR,
          fmt::format("{} is not available in this build", field != nullptr ? field->name() : "this request"));
}

void Core::answerUnavailable(const AppToCore& message) {
  const Kind kind = message.kind_case();
  if ((kind == AppToCore::kUpload && message.upload().transfer_id() == 0) ||
      (kind == AppToCore::kDownload && message.download().transfer_id() == 0)) {
    sendLog(Log::LEVEL_ERROR, "a transfer id is zero or in use");
    return;
  }
  const auto start = startSettings();
  std::string error = requestFault(message, start.get(), getenv("USER"));
  if (error.empty())
    error = fmt::format("{} is not available in this build", AppToCore::descriptor()->FindFieldByNumber(kind)->name());
  if (kind == AppToCore::kTrustHostKeys || kind == AppToCore::kForgetHostKey) {
    // Their answer carries no error: the failure goes to the log, and the
    // answer lists the trusted keys as they stand.
    const std::uint64_t id = kind == AppToCore::kTrustHostKeys ? message.trust_host_keys().request_id()
                                                              : message.forget_host_key().request_id();
    sendLog(Log::LEVEL_ERROR, error);
    if (start && !start->known_hosts().empty()) return sendTrustedKeys(*start, id);
    CoreToApp out;
    out.mutable_trusted_host_keys()->set_request_id(id);
    return send(out);
  }
  if (auto answer = answerWithError(message, error)) send(*answer);
}

bool Core::post(Task task) {
  if (onDispatcherThread()) {
    // The dispatcher is the lane's only reader: waiting for room here would
    // never end, so a full lane runs the task now instead.
    if (inbox_.tryPushTask(task)) return true;
    if (inbox_.closed()) return false;
    task();
    return true;
  }
  return inbox_.pushTask(std::move(task));
}

base::Status Core::startTask(std::function<void()> fn) {
  return base::startThread([self = shared_from_this(), fn = std::move(fn)] {
    base::nameThisThread("norvo-task");
    crash::protectThisThread();
    fn();
  });
}

bool Core::onDispatcherThread() const { return dispatcherThread_.load() == std::this_thread::get_id(); }

void Core::letGo(TerminalRecord& record) {
  record.gone = true;
  if (auto pacer = record.pacer.load()) pacer->stop();
  if (record.host) record.host->detach();
}

}  // namespace norvo::bus
