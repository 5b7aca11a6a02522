// TerminalSession: the app's one client of the core.
//
// The session owns the door to the core, starts the core with `Start`, hands
// out the identifiers of terminals, requests and transfers, files one
// completion per request that waits for a reply, applies every CoreToApp to
// the app's models and keeps one TerminalHandle per open terminal.
//
// Messages reach the session as the core sends them, on the core's thread;
// each is copied and queued on the main queue, and the queued work holds the
// session weakly: a session released before its turn drops the message. So
// messages apply one at a time, in order, never inside the core's callback.
//
// Requests follow one pattern: take the next request identifier, file the
// completion, send. A request that cannot reach the core because it is not
// running, and every completion still filed when the session stops the core,
// is answered through the main queue with its reply carrying the error
// "the core is not running" (an empty list for path questions), so no caller
// waits for ever.
//
// Everything here runs on the main thread, except the core's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/error.h"
#include "corebridge/core.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"
#include "session/attention.h"
#include "identity/keychain_identity_store.h"
#include "session/device_name.h"
#include "session/device_owner.h"
#include "session/file_transfer.h"
#include "session/key_comments.h"
#include "session/reply_table.h"
#include "session/start_message.h"
#include "session/terminal_handle.h"
#include "triggers/trigger.h"

namespace norvo::platform {
class Defaults;
}

namespace norvo::session {

// The session's door to the core: the bridge `Core` in the app, a recording
// door in tests that check what is sent.
class CoreLink {
 public:
  using Handler = corebridge::Core::Handler;
  virtual ~CoreLink() = default;
  virtual void start(cv1::Start start) = 0;
  virtual void send(const cv1::AppToCore& message) = 0;
  virtual void stop() = 0;
  // Between start and stop: what is sent reaches the core.
  virtual bool running() const = 0;
};

// A door through the bridge `Core`, which calls `handler` on the core's thread.
std::unique_ptr<CoreLink> bridgeLink(CoreLink::Handler handler);

// The session's log: the app's subsystem, category "session".
void sessionLog(platform::SystemLogLevel level, std::string_view text);
inline constexpr std::string_view kLogSubsystem = "Norvo";
inline constexpr std::string_view kLogCategory = "session";
// Why a reconnect stopped after the owner refused its login; the pane shows it.
inline constexpr std::string_view kReconnectRefused =
    "reconnecting stopped: the use of this computer's key was not approved";

class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  struct Options {
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    std::shared_ptr<platform::Defaults> defaults;
    // Makes the door with the handler that queues messages for the session.
    std::function<std::unique_ptr<CoreLink>(CoreLink::Handler)> makeLink = bridgeLink;
    std::function<TimePoint()> clock = [] { return Clock::now(); };
    AppBundle bundle = AppBundle::installed();
    // The secret store and owner check behind this device's two keys; with
    // none, `Start` goes without keys and nothing is signed.
    std::optional<identity::KeychainIdentityStore::Backing> keys;
    // The app's one shared owner approval; without one the session makes its
    // own over the owner check of `keys`.
    std::shared_ptr<DeviceOwner> owner;
  };

  // The fields' initial values, the two key stores and the door, idle.
  // Nothing is started or sent.
  static std::shared_ptr<TerminalSession> make(Options options);
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession();

  // Builds `Start` and starts the core with it; once, after the callbacks are
  // set. When the keys' store may take its time (a keyring), the keys are
  // read on a thread of their own and the core starts once they are in;
  // what is sent meanwhile waits for it, in order.
  void start();
  // Stops the core (at the app's end) and answers every completion still filed.
  void stop();
  // Applies one message from the core; reached only through the main queue.
  void handle(const cv1::CoreToApp& message);

  // Sends one message to the core; dropped while the core is not running.
  void send(const cv1::AppToCore& message);
  // Started and not stopped: what is sent reaches the core (once it runs).
  bool coreRunning() const { return starting_ || link_->running(); }

  // The next terminal identifier, from 1.
  std::uint64_t takeTerminalID() { return nextID_++; }
  // Every open terminal by identifier; the open paths file their handles here.
  std::map<std::uint64_t, std::shared_ptr<TerminalHandle>>& terminals() { return terminals_; }
  std::shared_ptr<TerminalHandle> terminal(std::uint64_t id) const;
  // A new handle for `id` on the session's main queue (not yet filed).
  std::shared_ptr<TerminalHandle> makeHandle(std::uint64_t id, std::optional<cv1::Destination> destination) const;

  // This device's identifier: "app.deviceID", made once and kept.
  const std::string& deviceID();
  const std::shared_ptr<platform::Defaults>& defaults() const { return options_.defaults; }
  // Where answers come back; views that ask on the session's behalf post there too.
  const std::shared_ptr<platform::MainQueue>& queue() const { return options_.queue; }
  DeviceName& deviceName() { return *deviceName_; }
  const std::string& thisMachine() const { return thisMachine_; }
  bool shellIntegration() const { return shellIntegration_; }
  // Reads "terminal.shellIntegration" (absent: true) for terminals opened from now on.
  void readShellIntegration();
  // The name shown for the client that holds a kept shell.
  std::string holderName(const tv1::KeptTerminal& kept);

  // `Start` as the app fills it; loads `identity` and `listingIdentity` on the way.
  cv1::Start startMessage(const std::optional<std::string>& supportFolder);
  // `Start` without the keys.
  cv1::Start startBeforeKeys(const std::optional<std::string>& supportFolder);
  const std::optional<identity::DeviceIdentity>& identity() const { return identity_; }
  const std::optional<identity::DeviceIdentity>& listingIdentity() const { return listingIdentity_; }
  // Why this device's keys could not be read, as the store said; none once both are in.
  const std::optional<std::string>& keysProblem() const { return keysProblem_; }
  // Asks the keys' store again (a keyring that refused or did not answer
  // before) and, once both keys are read, gives them to the core; `done`
  // runs after onKeys.
  void readKeysAgain(std::function<void()> done = {});
  // "secret-service" or "files": where the keys live; empty without a store.
  std::string keysStore() const;
  // Where the login key and the listing key live; none without a secret store.
  const std::optional<identity::KeychainIdentityStore>& identityStore() const { return identityStore_; }
  const std::optional<identity::KeychainIdentityStore>& listingStore() const { return listingStore_; }

  // Sends `set_device_name`.
  void setDeviceName(const std::string& name);
  // Sends the listing keys of approved devices, the revoked key blobs, and
  // the hosts of other users' teams with whether that list is complete.
  void setListingKeys(const std::vector<std::string>& keys);
  void setRevokedKeys(const std::vector<std::string>& blobs);
  void setTeamHosts(const std::vector<cv1::Destination>& hosts, bool complete);
  // Answers a page command with the refusal.
  void refusePage(const cv1::PageCommand& command);
  // Sends the answer to a page command, whatever it holds.
  void sendPageReply(const cv1::PageReply& reply);
  // Answers a signing question: the listing key signs at once, the device
  // key after the owner's approval; every failure answers with a cancellation.
  void sign(const cv1::Question& question);
  const std::shared_ptr<DeviceOwner>& owner() const { return owner_; }

  // ---- The life of terminals

  // A telnet link to host:port for the saved host `origin` (may be empty).
  std::shared_ptr<TerminalHandle> openTelnet(const std::string& host, int port, const std::string& origin);
  // Opens a pane's terminal again under a new handle, holding it or, with
  // `watching`, only watching a kept shell (none: as the old handle was);
  // none when a shell here without a keeper cannot be reopened.
  std::shared_ptr<TerminalHandle> reopen(const std::shared_ptr<TerminalHandle>& old, std::optional<bool> watching);
  // Ends the terminal; the handle stays until the core reports it closed.
  void close(const TerminalHandle& handle);
  // Lets a kept shell go (a shell without a keeper is closed); the handle leaves at once.
  void detach(const TerminalHandle& handle);
  void write(const std::string& text, bool paste, std::uint64_t id);
  static cv1::AppToCore ack(const tv1::TerminalFrame& frame);
  // Sends the text waiting for terminal `id`, as a paste.
  void flushTypeAhead(std::uint64_t id);
  // Files text to type once the shell reports its folder, at the latest
  // after kTypeAheadWait; a second text replaces the first.
  void typeWhenReady(const std::string& text, const std::shared_ptr<TerminalHandle>& handle);
  const std::map<std::uint64_t, std::string>& typeAhead() const { return typeAhead_; }
  void trackTransfer(std::shared_ptr<FileTransfer> transfer, const std::shared_ptr<TerminalHandle>& handle,
                     std::function<void(FileTransfer&)> ended);

  // ---- Requests about terminals and kept shells

  void listKeptHere(ReplyTable<cv1::KeptOnHost>::Completion completion);
  void listKept(const cv1::Destination& destination, bool quiet, ReplyTable<cv1::KeptOnHost>::Completion completion);
  // Ends a kept shell on `destination`, or here without one; the completion
  // gets the error text, empty on success.
  void removeKept(const std::optional<cv1::Destination>& destination, const std::string& keeperID,
                  std::function<void(const std::string&)> completion);
  // Becomes the holder of a shell this app only watches; nothing otherwise.
  void take(const TerminalHandle& handle);
  // Forgets the trusted host key `key` of `host` (empty: every key of the
  // host): tells onHostKeyForgotten first, then the core.
  void forgetHostKey(const std::string& host, const std::string& key, std::uint64_t requestID);
  void setFront(bool front);
  void answer(std::uint64_t questionID, const std::function<void(cv1::Answer&)>& fill);

  // ---- Keys and host keys (key_requests.cpp)

  // Host keys trusted elsewhere, under the caller's own request identifier;
  // the answer goes to onTrustedHostKeys.
  void trustHostKeys(const std::vector<cv1::TrustedHostKey>& keys, std::uint64_t requestID);
  void readSSHFolder(ReplyTable<cv1::SSHFolder>::Completion completion);
  // Takes the keys with these blobs off `destination`.
  void removeKeys(const std::vector<std::string>& blobs, const cv1::Destination& destination,
                  ReplyTable<cv1::KeysRemoved>::Completion completion);
  // Asks the core to edit a team's tagged lines on `request`'s destination
  // (or only to read them, with nothing to add or take off); the session
  // numbers the request. The answer carries what the host holds afterwards.
  void hostKeys(cv1::HostKeys request, ReplyTable<cv1::HostKeysDone>::Completion completion);
  // Replaces both of this device's keys and tells the core the new public
  // keys with the retired ones. When the listing key cannot be replaced after
  // the device key was, the new device key is adopted and sent with the old
  // listing key before the error is given, so the core never offers a key the
  // store no longer signs with.
  [[nodiscard]] base::Status makeNewKeys();
  // The listing key that the last makeNewKeys replaced, as its blob in
  // base64; none before. Hosts keep it until it is taken off them.
  const std::optional<std::string>& replacedListingKey() const { return replacedListingKey_; }
  // Takes the keys with these blobs off every host of `hosts`; `done` gets,
  // once all have answered, each host it could not take them off with the
  // reason, so none is left with an old key unsaid.
  using KeysLeft = std::vector<std::pair<cv1::Destination, std::string>>;
  void takeKeysOff(const std::vector<std::string>& blobs, const std::vector<cv1::Destination>& hosts,
                   std::function<void(const KeysLeft&)> done);

  // ---- Files, transfers and forwards (file_requests.cpp)

  // Lists `path` as given ("~" is the home folder). A `stamp` other than 0
  // lets the core answer `unchanged`, without entries, while the folder's own
  // stamp still equals it. Gives the request identifier.
  std::uint64_t listFolder(const cv1::Destination& destination, const std::string& path, std::int64_t stamp,
                           ReplyTable<cv1::Folder>::Completion completion);
  void listPlaces(const cv1::Destination& destination, ReplyTable<cv1::Places>::Completion completion);
  // Reads at most `limit` bytes of `path` from `offset` (negative: back from
  // the end) for the text viewer. Gives the request identifier.
  std::uint64_t readFile(const cv1::Destination& destination, const std::string& path, std::int64_t offset,
                         std::int64_t limit, ReplyTable<cv1::FileText>::Completion completion);
  // Saves `write` (its request identifier is set here); gives the identifier.
  std::uint64_t writeFile(cv1::WriteFile write, ReplyTable<cv1::FileWritten>::Completion completion);
  // Sends `op` under the next request identifier (its own is ignored) and
  // files the three completions in `fileOps`. Gives the identifier.
  struct FileOpCompletions;
  std::uint64_t fileOp(cv1::FileOp op, FileOpCompletions completions);
  // Searches the names below `path` for `query`, names beginning with "."
  // too when `hidden`; the completion hears every part. Gives the identifier.
  std::uint64_t searchFiles(const cv1::Destination& destination, const std::string& path, const std::string& query,
                            bool hidden, ReplyTable<cv1::Found>::Completion completion);
  // A picture of `path` at most `pixels` on its longer side.
  std::uint64_t makeThumbnail(const cv1::Destination& destination, const std::string& path, std::uint32_t pixels,
                              ReplyTable<cv1::Thumbnail>::Completion completion);
  // Gives the request identifier, so that the caller can cancel it.
  std::uint64_t getInfo(const std::string& path, const cv1::Destination& destination,
                        ReplyTable<cv1::Info>::Completion completion);
  void cancelFileOp(std::uint64_t requestID);
  void answerNameTaken(std::uint64_t requestID, cv1::AnswerNameTaken::Choice choice, bool forAll);
  // Fetches `remotePath` of `destination` into `localPath` under a transfer
  // identifier of its own numbering; gives the transfer it shows.
  std::shared_ptr<FileTransfer> download(const std::string& remotePath, const cv1::Destination& destination,
                                         const std::string& localPath, std::function<void(FileTransfer&)> ended);
  // The same from the host of terminal `handle`, shown on that terminal.
  std::shared_ptr<FileTransfer> downloadFromTerminal(const std::string& remotePath,
                                                     const std::shared_ptr<TerminalHandle>& handle,
                                                     const std::string& localPath,
                                                     std::function<void(FileTransfer&)> ended);
  void cancelTransfer(const FileTransfer& transfer);
  // Asks the core for a forward of `remotePort` on `destination` through
  // local port `localPort` (0: the core picks); the core answers with
  // Forward events under `forwardID`.
  void startForward(std::uint64_t forwardID, const cv1::Destination& destination, std::uint32_t remotePort,
                    std::uint32_t localPort);
  void stopForward(std::uint64_t forwardID);

  // ---- Push commands, serial ports and SSH configuration (host_requests.cpp)

  // Runs a keeper push command on `destination`, or here without one;
  // `resume` gets the whole answer once, its error text included.
  void pushCommand(const std::optional<cv1::Destination>& destination, const std::string& command,
                   const std::vector<std::string>& args, const std::string& input,
                   ReplyTable<cv1::PushCommandDone>::Completion resume);
  void listSerialPorts(const cv1::Destination& destination, ReplyTable<cv1::SerialPorts>::Completion completion);
  // Reads the hosts of the SSH configuration at `path` (empty: the user's own).
  void readSSHConfig(const std::string& path, ReplyTable<cv1::Hosts>::Completion completion);
  // Reads the user's own SSH configuration again; the answer goes to onHosts.
  void rereadSSHConfig();

  // ---- Triggers

  // Makes `triggers` the active list and sends it to every open terminal
  // (an empty list turns triggers off there).
  void setTriggers(const std::vector<triggers::Trigger>& triggers);
  const std::vector<tv1::TerminalTrigger>& triggerMessages() const { return triggerMessages_; }
  const std::map<std::string, std::string>& triggerNames() const { return triggerNames_; }
  // Asks the core whether `pattern` is a valid expression; the completion
  // gets the core's error, empty when it is.
  void checkPattern(const std::string& pattern, std::function<void(const std::string&)> completion);

  static constexpr std::chrono::seconds kTypeAheadWait{3};

  // The numbered-request pattern: files `completion` in `table` under the
  // next request identifier, lets `fill` write the request with it and sends
  // it. Gives the identifier.
  template <class Reply>
  std::uint64_t request(ReplyTable<Reply>& table, typename ReplyTable<Reply>::Completion completion,
                        const std::function<void(cv1::AppToCore&, std::uint64_t)>& fill);

  // Callbacks the app sets; whatever is set when a message arrives is called.
  std::function<void(const std::vector<tv1::KeptTerminal>&, const std::string&)> onReady;
  std::function<void(TerminalHandle&)> onOpened;
  std::function<std::optional<Console>(const std::string&)> consoleOf;
  std::function<void(const cv1::HostKeyChanged&, TerminalHandle*)> onHostKeyChanged;
  std::function<void(const std::string&)> onHostKeyForgotten;
  std::function<void(const cv1::Forward&)> onForward;
  std::function<void(const cv1::PageCommand&)> onPageCommand;
  std::function<void(const cv1::DeviceKeyInstalled&, TerminalHandle*)> onDeviceKeyInstalled;
  std::function<void(const tv1::TerminalCommandFinished&, TerminalHandle&)> onCommandFinished;
  std::function<void(TerminalHandle&)> onFinished;
  std::function<void(const cv1::Question&, TerminalHandle*)> onQuestion;
  std::function<void(std::uint64_t)> onQuestionWithdrawn;
  std::function<void(const cv1::Hosts&)> onHosts;
  std::function<void(const std::vector<cv1::TrustedHostKey>&, std::uint64_t)> onTrustedHostKeys;
  // The core's clipboard text; the app puts it on the system clipboard.
  std::function<void(const std::string&)> onClipboard;
  // This device's keys were read (at the start or again): `identity`,
  // `listingIdentity` and `keysProblem` hold what came.
  std::function<void()> onKeys;
  std::shared_ptr<Attention> attention;
  // Every hook above, for the start-up test; a new hook joins this list.
  base::Hooks hooks() const {
    return {base::hookOf("onReady", onReady),
            base::hookOf("onOpened", onOpened),
            base::hookOf("consoleOf", consoleOf),
            base::hookOf("onHostKeyChanged", onHostKeyChanged),
            base::hookOf("onHostKeyForgotten", onHostKeyForgotten),
            base::hookOf("onForward", onForward),
            base::hookOf("onPageCommand", onPageCommand),
            base::hookOf("onDeviceKeyInstalled", onDeviceKeyInstalled),
            base::hookOf("onCommandFinished", onCommandFinished),
            base::hookOf("onFinished", onFinished),
            base::hookOf("onQuestion", onQuestion),
            base::hookOf("onQuestionWithdrawn", onQuestionWithdrawn),
            base::hookOf("onHosts", onHosts),
            base::hookOf("onTrustedHostKeys", onTrustedHostKeys),
            base::hookOf("onClipboard", onClipboard),
            base::hookOf("onKeys", onKeys),
            base::hookOf("attention", attention)};
  }

  // The reply tables.
  ReplyTable<cv1::KeptOnHost> keptRequests;
  ReplyTable<cv1::KeptRemoved> removeRequests;
  ReplyTable<cv1::RemotePaths> pathRequests;
  ReplyTable<cv1::SSHFolder> folderRequests;
  ReplyTable<cv1::SerialPorts> serialPortRequests;
  ReplyTable<cv1::PushCommandDone> pushRequests;
  ReplyTable<cv1::PatternChecked> patternRequests;
  ReplyTable<cv1::Folder> listings;
  ReplyTable<cv1::Hosts> configReads;
  struct FileOpCompletions {
    std::function<void(const cv1::FileOpDone&)> done;
    std::function<void(const cv1::NameTaken&)> nameTaken;
    std::function<void(const cv1::FileOpProgress&)> progress;
  };
  std::map<std::uint64_t, FileOpCompletions> fileOps;
  ReplyTable<cv1::Info> infoRequests;
  ReplyTable<cv1::Found> searches;
  ReplyTable<cv1::Places> placeRequests;
  ReplyTable<cv1::HostKeysDone> hostKeyRequests;
  ReplyTable<cv1::KeysRemoved> removeKeyRequests;
  ReplyTable<cv1::Thumbnail> thumbnailRequests;
  ReplyTable<cv1::FileText> fileTexts;
  ReplyTable<cv1::FileWritten> fileWrites;

  // Uploads and downloads under way, by transfer identifier.
  struct TransferRecord {
    std::shared_ptr<FileTransfer> transfer;
    std::weak_ptr<TerminalHandle> handle;
    std::function<void(FileTransfer&)> ended;
  };
  std::map<std::uint64_t, TransferRecord> transfers;
  std::uint64_t takeTransferID() { return nextTransfer_++; }
  std::uint64_t takeRequestID() { return nextRequest_++; }

  // How long after a reconnect began the still-trying check runs.
  static constexpr std::chrono::seconds kStillTryingCheck{60};

 private:
  explicit TerminalSession(Options options);

  void answerNotRunning(std::function<void()> answer);
  // Files a new handle under the next identifier, with what every open knows.
  std::shared_ptr<TerminalHandle> fileNew(std::optional<cv1::Destination> destination, const std::string& origin);
  std::optional<Console> consoleFor(const std::string& origin) const;
  tv1::TerminalOpen openFor(const TerminalHandle& handle) const;
  void retire(const TerminalHandle& handle);
  void answerSign(std::uint64_t id, const base::Result<std::string>& signature, const std::string& failure);
  void stopReconnecting(std::uint64_t terminalID);
  // Signs `data` with the stored key of `store`, only when it is the key the
  // core was given (`given`); never makes a key.
  static base::Result<std::string> signWith(std::optional<identity::KeychainIdentityStore>& store,
                                            const std::optional<identity::DeviceIdentity>& given,
                                            const std::string& data);
  void failFiled();

  void ready(const cv1::Ready& ready);
  void frame(const tv1::TerminalFrame& frame);
  void closed(std::uint64_t id);
  void lost(const cv1::Lost& lost);
  void opened(const cv1::Opened& opened);
  void question(const cv1::Question& question);
  void hosts(const cv1::Hosts& hosts);
  void hostKeyChanged(const cv1::HostKeyChanged& changed);
  void keeperGone(const cv1::KeeperGone& gone);
  void noteTransfer(const cv1::Transfer& transfer);
  void fileOpDone(const cv1::FileOpDone& done);
  template <class Reply>
  void fileOpStep(const Reply& reply, std::function<void(const Reply&)> FileOpCompletions::*step);
  void logLine(const cv1::Log& log);
  void pageCommand(const cv1::PageCommand& command);
  // Both keys as read from the store, anywhere; then taken on the main thread.
  struct ReadKeys {
    base::Result<identity::DeviceIdentity> device;
    base::Result<identity::DeviceIdentity> listing;
  };
  static ReadKeys readKeys(std::optional<identity::KeychainIdentityStore> device,
                           std::optional<identity::KeychainIdentityStore> listing);
  // Reads both keys, at once when the store answers at once, else on a
  // thread of their own; `then` gets them on the main thread.
  void readKeysThen(std::function<void(ReadKeys)> then);
  // Keeps what was read as this device's keys, filling `start` when given.
  void takeKeys(ReadKeys keys, cv1::Start* start);
  void terminalEvent(const tv1::TerminalEvent& event);
  void noteKoreanTyping(TerminalHandle& handle, const tv1::TerminalCommandFinished& finished);

  Options options_;
  std::map<std::uint64_t, std::shared_ptr<TerminalHandle>> terminals_;
  std::unique_ptr<CoreLink> link_;
  std::uint64_t nextID_ = 1;
  std::uint64_t nextRequest_ = 1;
  std::uint64_t nextTransfer_ = 1;
  std::string thisMachine_;
  bool shellIntegration_ = true;
  std::optional<identity::DeviceIdentity> identity_;
  std::optional<identity::DeviceIdentity> listingIdentity_;
  std::optional<std::string> keysProblem_;
  // Between start() and the core's start while the keys are read: what is
  // sent waits here.
  bool starting_ = false;
  bool stopped_ = false;
  std::vector<cv1::AppToCore> waiting_;
  std::optional<std::string> replacedListingKey_;
  std::shared_ptr<DeviceName> deviceName_;
  std::optional<std::string> deviceID_;
  std::map<std::uint64_t, std::string> typeAhead_;
  std::vector<tv1::TerminalTrigger> triggerMessages_;
  std::map<std::string, std::string> triggerNames_;
  std::optional<identity::KeychainIdentityStore> identityStore_;
  std::optional<identity::KeychainIdentityStore> listingStore_;
  std::shared_ptr<DeviceOwner> owner_;
};

template <class Reply>
std::uint64_t TerminalSession::request(ReplyTable<Reply>& table, typename ReplyTable<Reply>::Completion completion,
                                       const std::function<void(cv1::AppToCore&, std::uint64_t)>& fill) {
  const std::uint64_t id = nextRequest_++;
  table.file(id, std::move(completion));
  cv1::AppToCore message;
  fill(message, id);
  if (coreRunning()) {
    send(message);
    return id;
  }
  // Answered through the queue, never inside the caller's own call.
  answerNotRunning([&table, id] { table.takeOut(failedReply<Reply>(id, kCoreNotRunning)); });
  return id;
}

}  // namespace norvo::session
