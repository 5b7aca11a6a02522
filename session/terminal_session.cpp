#include "session/terminal_session.h"

#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/app_folders.h"
#include "platform/defaults.h"
#include "platform/preferred_languages.h"
#include "session/hangul_keys.h"

namespace norvo::session {
namespace {

using Level = platform::SystemLogLevel;

class BridgeLink final : public CoreLink {
 public:
  explicit BridgeLink(Handler handler) : core_(corebridge::Core::make(std::move(handler))) {}
  ~BridgeLink() override { core_->stop(); }
  void start(cv1::Start start) override { core_->start(std::move(start)); }
  void send(const cv1::AppToCore& message) override { core_->send(message); }
  void stop() override { core_->stop(); }
  bool running() const override { return core_->state() == corebridge::Core::State::running; }

 private:
  std::shared_ptr<corebridge::Core> core_;
};

constexpr std::string_view kDeviceIDKey = "app.deviceID";
constexpr std::string_view kShellIntegrationKey = "terminal.shellIntegration";
constexpr std::string_view kPageRefusal = "Tovrel does not take page commands now.";

std::string randomUUID() {
  std::random_device device;
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(device));
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // the RFC 4122 variant
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Level levelOf(cv1::Log::Level level) {
  switch (level) {
    case cv1::Log::LEVEL_DEBUG: return Level::debug;
    case cv1::Log::LEVEL_ERROR: return Level::error;
    case cv1::Log::LEVEL_FAULT: return Level::fault;
    default: return Level::info;
  }
}

}  // namespace

std::unique_ptr<CoreLink> bridgeLink(CoreLink::Handler handler) {
  return std::make_unique<BridgeLink>(std::move(handler));
}

void sessionLog(platform::SystemLogLevel level, std::string_view text) {
  platform::systemLog(level, kLogSubsystem, kLogCategory, text);
}

// ---- construction, start and stop

std::shared_ptr<TerminalSession> TerminalSession::make(Options options) {
  auto session = std::shared_ptr<TerminalSession>(new TerminalSession(std::move(options)));
  // The door's handler runs on the core's thread: it queues the message,
  // holding the session only weakly.
  std::weak_ptr<TerminalSession> weak = session;
  std::weak_ptr<platform::MainQueue> queue = session->options_.queue;
  session->link_ = session->options_.makeLink([weak, queue](corebridge::Received message) {
    auto q = queue.lock();
    if (!q) return;
    q->post([weak, shared = message.shared()] {
      if (auto self = weak.lock()) self->handle(*shared);
    });
  });
  return session;
}

TerminalSession::TerminalSession(Options options)
    : options_(std::move(options)), deviceName_(std::make_shared<DeviceName>(options_.defaults)) {
  owner_ = options_.owner;
  if (!owner_ && options_.keys && options_.keys->owner)
    owner_ = std::make_shared<DeviceOwner>(options_.keys->owner, options_.queue);
  if (!options_.keys) return;
  using Store = identity::KeychainIdentityStore;
  const std::string name = deviceName_->name();
  if (platform::isDemoMode()) {
    identityStore_ = Store::deviceKey(*options_.keys, loginKeyComment(kAppName, name), Store::demoService());
    listingStore_ = Store::listingKey(*options_.keys, listingKeyComment(kAppName, name), Store::demoService());
  } else {
    identityStore_ = Store::deviceKey(*options_.keys, loginKeyComment(kAppName, name));
    listingStore_ = Store::listingKey(*options_.keys, listingKeyComment(kAppName, name));
  }
}

TerminalSession::~TerminalSession() = default;

void TerminalSession::start() {
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  deviceName_->addListener([weak](const std::string& name) {
    if (auto self = weak.lock()) self->setDeviceName(name);
  });
  std::optional<std::string> support;
  if (auto folder = platform::supportFolder(); folder) {
    support = *folder;
  } else {
    sessionLog(Level::fault, "the support folder is refused, so the core keeps no files: " + folder.error().text());
  }
  starting_ = true;
  readKeysThen([weak, start = startBeforeKeys(support)](ReadKeys keys) mutable {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->takeKeys(std::move(keys), &start);
    self->starting_ = false;
    self->link_->start(std::move(start));
    for (const auto& message : std::exchange(self->waiting_, {})) self->link_->send(message);
    if (self->onKeys) self->onKeys();
  });
}

void TerminalSession::stop() {
  stopped_ = true;
  starting_ = false;
  waiting_.clear();
  link_->stop();
  failFiled();
}

void TerminalSession::send(const cv1::AppToCore& message) {
  if (starting_) return waiting_.push_back(message);
  link_->send(message);
}

TerminalSession::ReadKeys TerminalSession::readKeys(std::optional<identity::KeychainIdentityStore> device,
                                                    std::optional<identity::KeychainIdentityStore> listing) {
  auto load = [](std::optional<identity::KeychainIdentityStore>& store) -> base::Result<identity::DeviceIdentity> {
    if (!store) return base::fail("no secret store holds this device's keys");
    return store->loadOrCreate();
  };
  // A braced list reads the device key first.
  return ReadKeys{load(device), load(listing)};
}

void TerminalSession::readKeysThen(std::function<void(ReadKeys)> then) {
  const auto& secrets = options_.keys ? options_.keys->secrets : nullptr;
  if (!secrets || secrets->answersAtOnce()) return then(readKeys(identityStore_, listingStore_));
  // A keyring may take its answer time for each call: the window does not wait on it.
  std::thread([device = identityStore_, listing = listingStore_, queue = options_.queue,
               then = std::move(then)]() mutable {
    auto keys = std::make_shared<ReadKeys>(readKeys(std::move(device), std::move(listing)));
    queue->post([keys, then = std::move(then)] { then(std::move(*keys)); });
  }).detach();
}

void TerminalSession::takeKeys(ReadKeys keys, cv1::Start* start) {
  keysProblem_.reset();
  if (keys.device) {
    if (start != nullptr) {
      start->set_device_key(keys.device->authorizedKey());
      for (const std::string& retired : keys.device->retired()) start->add_retired_device_keys(retired);
    }
    identity_ = std::move(*keys.device);
  } else {
    sessionLog(Level::error, "the device key could not be loaded: " + keys.device.error().text());
    keysProblem_ = keys.device.error().text();
  }
  if (keys.listing) {
    if (start != nullptr) start->set_listing_key(keys.listing->authorizedKey());
    listingIdentity_ = std::move(*keys.listing);
  } else {
    sessionLog(Level::error, "the listing key could not be loaded: " + keys.listing.error().text());
    if (!keysProblem_) keysProblem_ = keys.listing.error().text();
  }
}

std::string TerminalSession::keysStore() const {
  const auto& secrets = options_.keys ? options_.keys->secrets : nullptr;
  return secrets ? std::string(secrets->backEnd()) : std::string();
}

void TerminalSession::readKeysAgain(std::function<void()> done) {
  if (!options_.keys || !options_.keys->secrets) return done ? done() : void();
  options_.keys->secrets->tryAgain();
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  readKeysThen([weak, done = std::move(done)](ReadKeys keys) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->takeKeys(std::move(keys), nullptr);
    if (self->identity_) {
      cv1::AppToCore m;
      auto* set = m.mutable_set_device_keys();
      set->set_device_key(self->identity_->authorizedKey());
      for (const auto& retired : self->identity_->retired()) set->add_retired_device_keys(retired);
      if (self->listingIdentity_) set->set_listing_key(self->listingIdentity_->authorizedKey());
      self->send(m);
    }
    if (self->onKeys) self->onKeys();
    if (done) done();
  });
}

void TerminalSession::answerNotRunning(std::function<void()> answer) {
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  options_.queue->post([weak, answer = std::move(answer)] {
    if (auto self = weak.lock()) answer();
  });
}

// Every filed completion gets its error reply; what a completion files anew
// while being answered is answered on a later turn, when the core is still
// not running then.
void TerminalSession::failFiled() {
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  options_.queue->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    const auto error = kCoreNotRunning;
    self->keptRequests.failAll(error);
    self->removeRequests.failAll(error);
    self->pathRequests.failAll(error);
    self->folderRequests.failAll(error);
    self->serialPortRequests.failAll(error);
    self->pushRequests.failAll(error);
    self->patternRequests.failAll(error);
    self->listings.failAll(error);
    self->configReads.failAll(error);
    for (auto& [id, completions] : std::exchange(self->fileOps, {}))
      if (completions.done) completions.done(failedReply<cv1::FileOpDone>(id, error));
    self->infoRequests.failAll(error);
    self->searches.failAll(error);
    self->placeRequests.failAll(error);
    self->hostKeyRequests.failAll(error);
    self->removeKeyRequests.failAll(error);
    self->thumbnailRequests.failAll(error);
    self->fileTexts.failAll(error);
    self->fileWrites.failAll(error);
  });
}

// ---- identity and settings

const std::string& TerminalSession::deviceID() {
  if (deviceID_) return *deviceID_;
  if (options_.defaults) {
    if (auto stored = options_.defaults->getString(kDeviceIDKey); stored && !stored->empty()) {
      deviceID_ = *stored;
      return *deviceID_;
    }
  }
  deviceID_ = randomUUID();
  if (options_.defaults) options_.defaults->setString(kDeviceIDKey, *deviceID_);
  return *deviceID_;
}

void TerminalSession::readShellIntegration() {
  shellIntegration_ = options_.defaults ? options_.defaults->readBool(kShellIntegrationKey, true) : true;
}

std::string TerminalSession::holderName(const tv1::KeptTerminal& kept) {
  const std::string name = deviceName_->name();
  if (kept.held_by() == name) return "another " + name;
  return kept.held_by();
}

std::shared_ptr<TerminalHandle> TerminalSession::terminal(std::uint64_t id) const {
  auto it = terminals_.find(id);
  return it == terminals_.end() ? nullptr : it->second;
}

std::shared_ptr<TerminalHandle> TerminalSession::makeHandle(std::uint64_t id,
                                                            std::optional<cv1::Destination> destination) const {
  return std::make_shared<TerminalHandle>(id, std::move(destination), options_.queue);
}

cv1::Start TerminalSession::startMessage(const std::optional<std::string>& supportFolder) {
  cv1::Start start = startBeforeKeys(supportFolder);
  takeKeys(readKeys(identityStore_, listingStore_), &start);
  return start;
}

cv1::Start TerminalSession::startBeforeKeys(const std::optional<std::string>& supportFolder) {
  StartFacts facts;
  facts.support = supportFolder;
  facts.deviceName = deviceName_->name();
  facts.deviceID = deviceID();
  facts.languages = platform::preferredLanguages();
  facts.environment = processEnvironment();
  facts.home = platform::demoFolder("home").value_or(platform::homeFolder());
  facts.sshFolder = platform::demoFolder("ssh").value_or(platform::homeFolder() + "/.ssh");
  return session::startWithoutKeys(options_.bundle, facts);
}

void TerminalSession::setDeviceName(const std::string& name) {
  cv1::AppToCore message;
  message.mutable_set_device_name()->set_name(name);
  send(message);
}

void TerminalSession::setListingKeys(const std::vector<std::string>& keys) {
  cv1::AppToCore message;
  for (const auto& key : keys) message.mutable_set_listing_keys()->add_keys(key);
  message.mutable_set_listing_keys();
  send(message);
}

void TerminalSession::setRevokedKeys(const std::vector<std::string>& blobs) {
  cv1::AppToCore message;
  for (const auto& blob : blobs) message.mutable_set_revoked_keys()->add_blobs(blob);
  message.mutable_set_revoked_keys();
  send(message);
}

void TerminalSession::setTeamHosts(const std::vector<cv1::Destination>& hosts, bool complete) {
  cv1::AppToCore message;
  auto* team = message.mutable_set_team_hosts();
  for (const auto& host : hosts) *team->add_hosts() = host;
  team->set_complete(complete);
  send(message);
}

void TerminalSession::refusePage(const cv1::PageCommand& command) {
  cv1::PageReply reply;
  reply.set_id(command.id());
  reply.set_error(std::string(kPageRefusal));
  sendPageReply(reply);
}

void TerminalSession::sendPageReply(const cv1::PageReply& reply) {
  cv1::AppToCore message;
  *message.mutable_page_reply() = reply;
  send(message);
}

// Signing answers with a cancellation whenever a key cannot sign. The listing
// key signs at once, and only the core's own listings: a forwarded agent never
// gets it. The device key first needs the owner's approval, which answers on
// a later turn of the main queue, so the dispatcher goes on meanwhile.
void TerminalSession::sign(const cv1::Question& question) {
  const cv1::SignQuestion& ask = question.sign();
  const std::string& host = question.host();
  if (ask.listing()) {
    auto signature = ask.forwarded() ? base::fail("an agent forwarded from the host asked for the listing key")
                                     : signWith(listingStore_, listingIdentity_, ask.data());
    return answerSign(question.id(), signature, "the listing key did not sign for " + host + ": ");
  }
  sessionLog(Level::notice, std::string("the device key is asked to sign ") + (ask.forwarded() ? "by " : "for ") + host);
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  auto approved = [weak, question](base::Status approval) {
    auto self = weak.lock();
    if (!self) return;
    auto signature = approval ? signWith(self->identityStore_, self->identity_, question.sign().data())
                              : base::Result<std::string>(std::unexpected(approval.error()));
    self->answerSign(question.id(), signature, "not signed for " + question.host() + ": ");
    if (!approval) self->stopReconnecting(question.terminal_id());
  };
  if (!identityStore_ || !owner_) {
    return options_.queue->post(
        [approved] { approved(base::fail("no secret store and owner check hold this device's keys")); });
  }
  if (ask.forwarded()) {
    const std::string purpose = ask.purpose().empty() ? "sign data" : ask.purpose();
    return owner_->approve("let " + host + " " + purpose + " with this device's key", approved,
                           question.terminal_id());
  }
  owner_->approveShared(OwnerPurpose::login, "connect to " + host, approved, question.terminal_id());
}

// A refusal is the owner's answer for this terminal: its reconnect would
// only ask again at once, so it stops, leaving the shell in its keeper and
// the pane saying why, with Reconnect to try again.
void TerminalSession::stopReconnecting(std::uint64_t terminalID) {
  auto handle = terminal(terminalID);
  if (!handle || !std::holds_alternative<TerminalHandle::Reconnecting>(handle->state())) return;
  sessionLog(Level::notice, "terminal " + std::to_string(terminalID) + " stops reconnecting: its login was refused");
  cv1::AppToCore detach;
  detach.mutable_detach()->set_terminal_id(terminalID);
  send(detach);
  handle->setState(TerminalHandle::Lost{false, std::string(kReconnectRefused)});
  handle->setStillTrying(false);
  handle->setReconnectingSince(std::nullopt);
}

base::Result<std::string> TerminalSession::signWith(std::optional<identity::KeychainIdentityStore>& store,
                                                    const std::optional<identity::DeviceIdentity>& given,
                                                    const std::string& data) {
  if (!store) return base::fail("no secret store holds this device's keys");
  NORVO_ASSIGN_OR_RETURN(identity::DeviceIdentity key, store->load());
  if (!given || key.publicKeyBase64() != given->publicKeyBase64())
    return base::fail("the stored " + store->label() + " is not the one the core was given");
  return key.signature(data);
}

void TerminalSession::answerSign(std::uint64_t id, const base::Result<std::string>& signature,
                                 const std::string& failure) {
  cv1::AppToCore answer;
  answer.mutable_answer()->set_id(id);
  if (signature) {
    answer.mutable_answer()->set_signature(*signature);
  } else {
    sessionLog(Level::error, failure + signature.error().text());
    answer.mutable_answer()->set_cancel(true);
  }
  send(answer);
}

// ---- the dispatcher

void TerminalSession::handle(const cv1::CoreToApp& m) {
  using K = cv1::CoreToApp;
  switch (m.kind_case()) {
    case K::kReady: return ready(m.ready());
    case K::kFrame: return frame(m.frame());
    case K::kEvent: return terminalEvent(m.event());
    case K::kClosed: return closed(m.closed().terminal_id());
    case K::kClipboard:
      if (onClipboard) onClipboard(m.clipboard().text());
      return;
    case K::kLost: return lost(m.lost());
    case K::kLog: return logLine(m.log());
    case K::kOpened: return opened(m.opened());
    case K::kQuestion: return question(m.question());
    case K::kQuestionWithdrawn:
      if (onQuestionWithdrawn) onQuestionWithdrawn(m.question_withdrawn().id());
      return;
    case K::kHosts: return hosts(m.hosts());
    case K::kHostKeyChanged: return hostKeyChanged(m.host_key_changed());
    case K::kKeeperGone: return keeperGone(m.keeper_gone());
    case K::kKeptOnHost: keptRequests.takeOut(m.kept_on_host()); return;
    case K::kTrustedHostKeys:
      if (onTrustedHostKeys)
        onTrustedHostKeys({m.trusted_host_keys().keys().begin(), m.trusted_host_keys().keys().end()},
                          m.trusted_host_keys().request_id());
      return;
    case K::kTransfer: return noteTransfer(m.transfer());
    case K::kRemotePaths: pathRequests.takeOut(m.remote_paths()); return;
    case K::kDeviceKeyInstalled:
      if (onDeviceKeyInstalled)
        onDeviceKeyInstalled(m.device_key_installed(), terminal(m.device_key_installed().terminal_id()).get());
      return;
    case K::kSshFolder: folderRequests.takeOut(m.ssh_folder()); return;
    case K::kPatternChecked: patternRequests.takeOut(m.pattern_checked()); return;
    case K::kForward:
      if (onForward) onForward(m.forward());
      return;
    case K::kFolder: listings.takeOut(m.folder()); return;
    case K::kFileOpDone: return fileOpDone(m.file_op_done());
    case K::kNameTaken: return fileOpStep(m.name_taken(), &FileOpCompletions::nameTaken);
    case K::kInfo:
      m.info().done() ? infoRequests.takeOut(m.info()) : infoRequests.lookUp(m.info());
      return;
    case K::kFound:
      m.found().done() ? searches.takeOut(m.found()) : searches.lookUp(m.found());
      return;
    case K::kPlaces: placeRequests.takeOut(m.places()); return;
    case K::kThumbnail: thumbnailRequests.takeOut(m.thumbnail()); return;
    case K::kFileText: fileTexts.takeOut(m.file_text()); return;
    case K::kFileWritten: fileWrites.takeOut(m.file_written()); return;
    case K::kKeptRemoved: removeRequests.takeOut(m.kept_removed()); return;
    case K::kFileOpProgress: return fileOpStep(m.file_op_progress(), &FileOpCompletions::progress);
    case K::kConnectProgress:
      if (auto handle = terminal(m.connect_progress().terminal_id()))
        handle->noteProgress(m.connect_progress(), options_.clock());
      return;
    case K::kPageCommand: return pageCommand(m.page_command());
    case K::kHostKeysDone: hostKeyRequests.takeOut(m.host_keys_done()); return;
    case K::kKeysRemoved: removeKeyRequests.takeOut(m.keys_removed()); return;
    case K::kRevokedTakenOff:
      sessionLog(Level::notice, fmt::format("{} line(s) of revoked keys taken off {}", m.revoked_taken_off().removed(),
                                            m.revoked_taken_off().host()));
      return;
    case K::kSerialPorts: serialPortRequests.takeOut(m.serial_ports()); return;
    case K::kPushCommandDone: pushRequests.takeOut(m.push_command_done()); return;
    case K::KIND_NOT_SET: return;
  }
}

void TerminalSession::ready(const cv1::Ready& ready) {
  if (!ready.previous_crash().empty())
    sessionLog(Level::fault, "Norvo crashed in the previous run:\n" + ready.previous_crash());
  thisMachine_ = ready.machine();
  if (onReady) onReady({ready.kept().begin(), ready.kept().end()}, ready.local_unavailable());
}

// Each frame is applied and acknowledged in one turn: the core sends a
// terminal's next frame only after the acknowledgement.
void TerminalSession::frame(const tv1::TerminalFrame& frame) {
  auto handle = terminal(frame.terminal_id());
  if (!handle) return;
  if (auto applied = handle->model().apply(frame); !applied) {
    sessionLog(Level::error, fmt::format("terminal {}: {}", frame.terminal_id(), applied.error().text()));
    cv1::AppToCore startOver;
    startOver.mutable_start_over()->set_terminal_id(frame.terminal_id());
    return send(startOver);
  }
  handle->syncSize();
  if (std::holds_alternative<TerminalHandle::Opening>(handle->state())) handle->setState(TerminalHandle::Running{});
  send(ack(frame));
}

void TerminalSession::closed(std::uint64_t id) {
  auto it = terminals_.find(id);
  if (it == terminals_.end()) return;
  auto handle = std::move(it->second);
  terminals_.erase(it);
  handle->model().markClosed();
}

void TerminalSession::lost(const cv1::Lost& lost) {
  auto handle = terminal(lost.terminal_id());
  if (!handle) return;
  if (lost.reconnecting()) handle->setState(TerminalHandle::Reconnecting{});
  else handle->setState(TerminalHandle::Lost{lost.taken_over(), lost.reason()});
  handle->setStillTrying(false);
  if (lost.reconnecting()) {
    handle->setReconnectingSince(options_.clock());
    std::weak_ptr<TerminalHandle> weak = handle;
    auto clock = options_.clock;
    options_.queue->postAfter(kStillTryingCheck, [weak, clock] {
      if (auto h = weak.lock()) h->checkStillTrying(clock());
    });
    return;
  }
  handle->setReconnectingSince(std::nullopt);
  if (handle->isRemote() && !lost.taken_over() && attention)
    attention->connectionEnded(*handle, lost.reason().empty() ? "the host closed it" : lost.reason(), false);
}

void TerminalSession::opened(const cv1::Opened& opened) {
  auto handle = terminal(opened.terminal_id());
  if (!handle) return;
  handle->setKeeperID(opened.keeper_id());
  handle->setKeeperStartedByID(opened.keeper_started_by_id());
  handle->setKeeperPushes(opened.keeper_pushes());
  if (!opened.keeper_origin().empty()) handle->setOrigin(opened.keeper_origin());
  handle->setConsole(!handle->origin().empty() && consoleOf ? consoleOf(handle->origin()) : std::nullopt);
  if (!opened.host_boot().empty()) handle->setHostBoot(opened.host_boot());
  if (!opened.host_home().empty()) handle->setHostHome(opened.host_home());
  if (!opened.login_user().empty()) handle->setLoginUser(opened.login_user());
  if (!opened.host_system().empty()) {
    handle->setHostSystem(opened.host_system());
    if (!opened.host_machine().empty()) handle->setHostMachine(opened.host_machine());
    if (!opened.host_os().empty()) {
      handle->setHostPlatform(opened.host_platform());
      handle->setHostOS(opened.host_os());
    }
  }
  if (onOpened) onOpened(*handle);
  const auto& state = handle->state();
  if (std::holds_alternative<TerminalHandle::Lost>(state) || std::holds_alternative<TerminalHandle::Reconnecting>(state)) {
    handle->setState(TerminalHandle::Running{});
    handle->setReconnectingSince(std::nullopt);
    handle->setStillTrying(false);
  }
}

void TerminalSession::question(const cv1::Question& question) {
  if (question.has_sign()) return sign(question);
  if (onQuestion) onQuestion(question, terminal(question.terminal_id()).get());
}

void TerminalSession::hosts(const cv1::Hosts& hosts) {
  if (hosts.request_id() != 0) {
    configReads.takeOut(hosts);
    return;
  }
  if (onHosts) onHosts(hosts);
}

void TerminalSession::hostKeyChanged(const cv1::HostKeyChanged& changed) {
  auto handle = terminal(changed.terminal_id());
  if (handle) handle->setHostKeyChanged(changed);
  if (onHostKeyChanged) onHostKeyChanged(changed, handle.get());
}

void TerminalSession::keeperGone(const cv1::KeeperGone& gone) {
  auto handle = terminal(gone.terminal_id());
  if (!handle) return;
  if (gone.host_restarted()) return handle->setGone(TerminalHandle::HostRestarted{});
  handle->setGone(TerminalHandle::Ended{gone.has_end() ? std::optional(gone.end()) : std::nullopt});
}

void TerminalSession::noteTransfer(const cv1::Transfer& transfer) {
  auto it = transfers.find(transfer.transfer_id());
  if (it == transfers.end()) return;
  FileTransfer& shown = *it->second.transfer;
  shown.setDone(transfer.done_bytes());
  shown.setTotal(transfer.total_bytes());
  std::optional<FileTransfer::State> end;
  switch (transfer.state()) {
    case cv1::Transfer::STATE_DONE: end = FileTransfer::Done{transfer.remote_path()}; break;
    case cv1::Transfer::STATE_FAILED: end = FileTransfer::Failed{transfer.error()}; break;
    case cv1::Transfer::STATE_CANCELLED: end = FileTransfer::Cancelled{}; break;
    default: return;  // still running, with its new counts
  }
  TransferRecord record = std::move(it->second);
  transfers.erase(it);
  record.transfer->setState(std::move(*end));
  // A failed transfer stays on its terminal, so its error can be read there.
  if (auto handle = record.handle.lock(); handle && transfer.state() != cv1::Transfer::STATE_FAILED) {
    auto list = handle->transfers();
    std::erase(list, record.transfer);
    handle->setTransfers(std::move(list));
  }
  if (record.ended) record.ended(*record.transfer);
}

void TerminalSession::fileOpDone(const cv1::FileOpDone& done) {
  auto it = fileOps.find(done.request_id());
  if (it == fileOps.end()) return;
  auto completion = std::move(it->second.done);
  fileOps.erase(it);
  if (completion) completion(done);
}

template <class Reply>
void TerminalSession::fileOpStep(const Reply& reply, std::function<void(const Reply&)> FileOpCompletions::*step) {
  auto it = fileOps.find(reply.request_id());
  if (it == fileOps.end()) return;
  auto completion = it->second.*step;  // it may file or take out entries
  if (completion) completion(reply);
}

void TerminalSession::logLine(const cv1::Log& log) { sessionLog(levelOf(log.level()), log.message()); }

void TerminalSession::pageCommand(const cv1::PageCommand& command) {
  if (onPageCommand) return onPageCommand(command);
  refusePage(command);
}

// Each finished command replaces or clears the pair: only a command that was
// not found and was typed with the Korean input on fills it.
void TerminalSession::noteKoreanTyping(TerminalHandle& handle, const tv1::TerminalCommandFinished& finished) {
  const std::int32_t code = finished.has_exit_code() ? finished.exit_code() : 0;
  std::optional<TypedInKorean> typed;
  if (auto meant = HangulKeys::meantCommand(finished.command(), code)) typed = TypedInKorean{finished.command(), *meant};
  handle.setTypedInKorean(std::move(typed));
}

void TerminalSession::terminalEvent(const tv1::TerminalEvent& event) {
  auto handle = terminal(event.terminal_id());
  if (!handle) return;
  using K = tv1::TerminalEvent;
  switch (event.kind_case()) {
    case K::kTitle: return handle->setTitle(event.title());
    case K::kWorkingDirectory:
      handle->setDirectory(event.working_directory());
      return flushTypeAhead(handle->id());
    case K::kExited:
      handle->setState(TerminalHandle::Exited{event.exited().exit_code(), event.exited().signal()});
      if (event.exited().exit_code() == 0 && event.exited().signal().empty() && onFinished) onFinished(*handle);
      return;
    case K::kOpenFailed:
      handle->setState(TerminalHandle::Failed{event.open_failed()});
      if (handle->isRemote() && attention) attention->connectionEnded(*handle, event.open_failed(), true);
      return;
    case K::kNotification:
      if (attention) attention->programNotification(event.notification(), *handle);
      return;
    case K::kStatus:
      if (attention) attention->statusChanged(event.status(), *handle);
      return;
    case K::kCommandFinished:
      if (attention) attention->commandFinished(event.command_finished(), *handle);
      if (onCommandFinished) onCommandFinished(event.command_finished(), *handle);
      return noteKoreanTyping(*handle, event.command_finished());
    case K::kInfo: return handle->setInfo(event.info());
    case K::kTriggered:
      if (attention) {
        auto name = triggerNames_.find(event.triggered().id());
        attention->triggered(name == triggerNames_.end() ? "A trigger" : name->second, event.triggered().line(), *handle);
      }
      return;
    case K::kBell:
      if (attention) attention->bell(*handle);
      return;
    case K::kPresent: return handle->setPresent(event.present());
    case K::KIND_NOT_SET: return;
  }
}

}  // namespace norvo::session
