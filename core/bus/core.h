// Core: the core engine's one service object.
//
// The app's serialized AppToCore messages enter through submit() and wait in
// the inbox's message lane (1024 entries); other threads of the core hand
// actions to the same thread through post() (the task lane, 1024 entries).
// One dispatcher thread takes both, in arrival order within each lane, and
// hands every decoded message to the handler that its kind is registered
// with (handlers.h). Short work runs on the dispatcher; slow work runs as a
// background task (startTask) that hands what it changes back through post().
// send() is the only way anything reaches the app.
//
// Locks, in the order they may be taken:
//   keysMu_  (the trusted host keys)
//   leaseMu_ (held across each round of front leases sent to keepers)
//   mu_      (the state lock: every field marked "mu_" below)
//   outMu_   (the output lock: closed_, and held across each call of the
//             app's callback; always the last lock taken)
// mu_ and outMu_ are never held together, and mu_ is never held while
// sending or while a terminal host runs: take what is needed under mu_,
// release it, then act.
//
// A terminal id passes through: free, opening (beginOpen until opened(),
// while its messages are held), open (a record in the terminal table, from
// attach() until release() or stop()), gone. It is never free again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "core/bus/attachment.h"
#include "core/bus/handlers.h"
#include "core/bus/inbox.h"
#include "core/bus/remote.h"
#include "core/bus/transfer_parts.h"
#include "core/files/host.h"
#include "core/sshc/dialer.h"
#include "core/sshc/known_hosts.h"
#include "core/sshc/pool.h"
#include "core/sshc/route.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/client_conn.h"
#include "engine/term/color.h"
#include "engine/termhost/pacer.h"
#include "engine/termhost/termhost.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

// Receives each encoded CoreToApp; called under the output lock.
using Output = std::function<void(std::string_view bytes)>;

// Counts running background work and lets Stop wait until none runs.
class WaitCounter {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return zero_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  long count_ = 0;
};

// A terminal's pacer, set once its attach has finished and read by the
// host's threads. A plain lock rather than an atomic shared_ptr: libstdc++
// 12 ends an atomic shared_ptr's load with a relaxed unlock, which leaves
// the load unordered with a later store.
class PacerSlot {
 public:
  std::shared_ptr<termhost::Pacer> load() const {
    std::lock_guard lock(mu_);
    return pacer_;
  }
  void store(std::shared_ptr<termhost::Pacer> pacer) {
    std::lock_guard lock(mu_);
    pacer_.swap(pacer);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<termhost::Pacer> pacer_;
};

// One open terminal: its host, its pacer once the attach has finished, and
// what was last reported of it. The host's threads read and set `pacer`,
// `bell` and `gone` without the state lock.
struct TerminalRecord {
  std::uint64_t id = 0;
  std::string keeperID;
  std::shared_ptr<termhost::Terminal> host;
  std::int64_t programPid = 0;  // the shell's process as the link reported it
  PacerSlot pacer;
  std::atomic<bool> bell{false};  // a bell rang that is not yet reported
  // Released, replaced or let go at stop: the host's reports are dropped,
  // so nothing follows the terminal's `closed`.
  std::atomic<bool> gone{false};

  std::mutex infoMu;
  std::string title;  // infoMu: the title last reported to the app
  std::string dir;    // infoMu: the working directory last reported
  // The SSH connection of a kept terminal on a host; `onHost` stays set
  // when that connection has gone.
  std::weak_ptr<sshc::Client> client;
  bool onHost = false;
};

// A connect to a host under way for a terminal (SSH or telnet).
struct ConnectRecord {
  base::Context ctx;
  bool closed = false;  // the app closed the terminal meanwhile; guarded by mu_
};

struct QuestionWait;
struct Forward;
struct FileHost;
class Asker;

struct PageWait;
// How long a page command waits for the app's answer.
inline constexpr std::chrono::seconds kPageWait{75};
// Shortens that wait for every core from now on; tests only.
void setPageWait(std::chrono::milliseconds wait);
// How many thumbnails the core makes at once, and how long one request may
// take, its wait for a slot included.
inline constexpr std::size_t kThumbnailSlots = 3;
inline constexpr std::chrono::seconds kThumbnailDeadline{30};
inline constexpr const char* kThumbnailTooSlow = "the host took too long";
// Shortens that time for every core from now on; tests only.
void setThumbnailDeadline(std::chrono::milliseconds deadline);
// Serves one pages relay stream: its first envelope must say where the relay
// listens (`onReady`, when given, hears it), then each request is answered
// by `handler` on a task of its own with one reply envelope. Returns at the
// end of the stream, without error when it ended cleanly.
[[nodiscard]] base::Status serveRelay(keeper::ByteStream& relay,
                                      const std::function<pages::Reply(const pages::Request&)>& handler,
                                      const std::function<void(const std::string& path)>& onReady);

// This device's key and listing key from the settings; none when absent or unreadable.
std::optional<sshc::PublicKey> deviceKeyOf(const core::v1::Start* start);
std::optional<sshc::PublicKey> listingKeyOf(const core::v1::Start* start);

class Core : public std::enable_shared_from_this<Core> {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  // Makes a core with its own handler table (defaultHandlers()) and starts
  // its dispatcher thread. Nothing is sent until a message asks for it.
  // Fails when the system refuses the dispatcher thread.
  [[nodiscard]] static base::Result<std::shared_ptr<Core>> create(Output out);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Queues one serialized AppToCore, waiting while the message lane is full.
  // Returns at once, dropping the bytes, when the core stops.
  // A keystroke may instead go to its terminal on the calling thread, when
  // the dispatcher is idle and the terminal takes it without waiting.
  void submit(std::string bytes);
  // Stops the core once: ends the dispatcher, releases every waiting submit
  // and post, waits for a callback in progress and closes the output, then
  // lets go of every terminal (their shells stay with their keepers) and
  // waits for the background key tasks. Queued messages are never handled.
  void stop();

  // ---- For handlers ----

  // Encodes and hands one message to the app; dropped once the core stopped.
  void send(const core::v1::CoreToApp& message);
  // Hands one terminal frame, already encoded, to the app as a CoreToApp.
  void sendFrame(termhost::EncodedFrame& frame);
  // Sends a Log line (LEVEL_ERROR or LEVEL_INFO).
  void sendLog(core::v1::Log::Level level, std::string message);
  // Tells the app that this build does not carry the subsystem behind `kind`.
  void sendUnavailable(core::v1::AppToCore::KindCase kind);
  // Answers a request whose subsystem this build does not carry with its
  // own answer message: the first fault the request shows, else that it is
  // not available (unbuilt.h). Kinds without an answer are dropped.
  void answerUnavailable(const core::v1::AppToCore& message);

  // Runs `task` on the dispatcher thread after what is queued before it,
  // waiting while the task lane is full. False (task dropped) when the core
  // stops first.
  bool post(Task task);
  // Queues `task` without waiting; false (task dropped) when the lane is full
  // or the core stops. Safe inside the app's callback.
  bool tryPost(Task task) { return inbox_.tryPushTask(std::move(task)); }
  // Runs `fn` on a new background thread of its own; the core stays alive
  // while it runs. Stop does not wait for it. Fails, dropping `fn`, when the
  // system refuses the thread.
  base::Status startTask(std::function<void()> fn);
  // The life of the core: cancelled by stop(). Background work runs under it.
  const base::Context& context() const { return ctx_; }
  bool onDispatcherThread() const;

  // The stored Start, or null before the first start message. Never changed
  // in place, so the caller may keep using it without the lock.
  std::shared_ptr<const core::v1::Start> startSettings() const;
  // What local shells need, read together: the Start, this device's keepers
  // folder, and why local shells cannot be reached (empty when they can).
  struct LocalSettings {
    std::shared_ptr<const core::v1::Start> start;
    std::string keepersDir;
    std::string error;
  };
  LocalSettings localSettings() const;

  // Checks a new terminal id under the state lock: when it is neither 0 nor
  // used before, marks it used and starts holding its messages (true).
  // Otherwise sends the Log "terminal id %d is zero or was used before" and
  // opens nothing (false).
  bool beginOpen(std::uint64_t id);
  // Ends the opening of `id` after its outcome is known: handles the held
  // messages in order on the dispatcher thread. From another thread it is
  // posted and waits for the task lane.
  void finishOpen(std::uint64_t id);
  // Reports a failed open (an event with open_failed) and finishes it.
  void openFailed(std::uint64_t id, std::string why);
  // Releases the messages held for `id` and handles them in held order.
  // Runs on the dispatcher thread.
  void opened(std::uint64_t id);
  // Decodes nothing: routes one decoded message (held, dispatched or tasked).
  void handle(const core::v1::AppToCore& message);
  // The open record of a terminal, or null.
  std::shared_ptr<TerminalRecord> terminal(std::uint64_t id) const;

  // Remembers the size the app last asked for; ignored for id 0 or a size
  // without columns or rows.
  void wantSize(std::uint64_t id, std::int64_t columns, std::int64_t rows);
  // The size last asked for, when there is one.
  std::optional<std::pair<std::int64_t, std::int64_t>> wantedSize(std::uint64_t id) const;

  // Binds an opened link to terminal `id`: starts its host, enters it in the
  // terminal table, sends `opened` and the first frame. Runs on the open
  // handler's task; the caller then finishes the open. When the core stops
  // meanwhile, the link is let go and nothing is sent. Without a thread for
  // the terminal's tasks the link is let go and the refusal returned.
  [[nodiscard]] base::Status attach(std::uint64_t id, Attachment attachment);
  // Reports a changed title or working directory of the terminal and stores
  // them with its keeper.
  void noteInfo(TerminalRecord& record);
  // Ends the core's hold on a terminal and sends `closed`: hanging up ends
  // its shell, otherwise the shell stays with its keeper. Nothing for an id
  // without a record.
  void release(std::uint64_t id, bool hangUp);
  // Gives a just-attached terminal its in-front lease when the app is in front.
  void frontNow(TerminalRecord& record);

  // A variable of the environment the core captured: the start message's
  // environment, else the process's at create(). Later entries win.
  std::string getenv(std::string_view name) const;

  // ---- Handlers of this core's own requests ----
  void onStart(const core::v1::Start& message);
  void onSetDeviceName(const core::v1::SetDeviceName& message);
  void onSetDeviceKeys(const core::v1::SetDeviceKeys& message);
  void onCheckPattern(const core::v1::CheckPattern& message);
  void onSetListingKeys(const core::v1::SetListingKeys& message);
  void onSetTeamHosts(const core::v1::SetTeamHosts& message);
  void onSetRevokedKeys(const core::v1::SetRevokedKeys& message);
  void onOpenLocal(const terminal::v1::TerminalOpen& message);
  void onInput(const terminal::v1::TerminalInput& message);
  void onResize(const terminal::v1::TerminalResize& message);
  void onAck(const terminal::v1::TerminalAck& message);
  void onWrite(const terminal::v1::TerminalWrite& message);
  void onClose(const terminal::v1::TerminalClose& message);
  void onDetach(const core::v1::Detach& message);
  void onStartOver(const core::v1::StartOver& message);
  void onTake(const terminal::v1::TerminalTake& message);
  void onColors(const terminal::v1::TerminalColors& message);
  void onTriggers(const terminal::v1::TerminalTriggers& message);
  void onSetArrangement(const core::v1::SetArrangement& message);
  void onSetFront(const core::v1::SetFront& message);
  void onOpenHost(const core::v1::OpenHost& message);
  void onOpenTelnet(const core::v1::OpenTelnet& message);
  void onListKept(const core::v1::AppToCore& message);
  void onRemoveKept(const core::v1::AppToCore& message);
  void onPushCommand(const core::v1::PushCommand& message);
  void onListSerialPorts(const core::v1::ListSerialPorts& message);
  void onStartForward(const core::v1::StartForward& message);
  void onStopForward(const core::v1::StopForward& message);
  void onTrustHostKeys(const core::v1::TrustHostKeys& message);
  void onForgetHostKey(const core::v1::ForgetHostKey& message);
  void onListHosts(const core::v1::ListHosts& message);
  // Hands an answer to the question it names; drops one no question waits for.
  void onAnswer(const core::v1::Answer& message);
  // Files a question's waiting place under the next identifier (1, 2, ...).
  std::uint64_t fileQuestion(std::shared_ptr<QuestionWait> wait);
  // Takes a question out of the table; false when its answer came first.
  bool withdrawQuestion(std::uint64_t id);

  // ---- Services of the remote-host subsystem that this core calls ----

  // Ends a connect under way for `id`, if there is one.
  void cancelConnect(std::uint64_t id);
  // Puts the listing keys on the hosts of pooled key-based connections.
  void putListingKeysOnOpen(const std::shared_ptr<const core::v1::Start>& start);
  // Takes the revoked keys off the hosts of pooled connections.
  void takeOffRevokedOnOpen(const std::shared_ptr<const core::v1::Start>& start);
  // Sends trusted_host_keys with every key of the app's trusted-keys file,
  // or a Log when the file cannot be read.
  void sendTrustedKeys(const core::v1::Start& start, std::uint64_t requestID);
  void sendTrustedKeys(const sshc::KnownHosts& hosts, std::uint64_t requestID);
  // The known hosts of the settings' own file, made again when it changes;
  // their changes are sent to the app.
  std::shared_ptr<sshc::KnownHosts> knownHosts(const core::v1::Start& start);
  // What a route needs of the environment: the SSH config read afresh (a
  // failure is logged and the route goes on without it), the home and SSH
  // folders, the local user and the captured environment.
  sshc::RouteEnv routeEnv(const core::v1::Start* start);
  // What every dial of these settings shares: the known hosts, this
  // device's public key (none when absent or unreadable) and the client
  // version "SSH-2.0-<app name>[_<version without spaces>]".
  sshc::Dialer dialer(const core::v1::Start& start);
  // Cancels every port forward; closes the pool of SSH connections.
  void stopForwards();
  void closePool();
  // The core's one pool of SSH connections, by route key; it has its own lock.
  sshc::Pool& pool() { return pool_; }

  // ---- Shells on hosts ----

  // This device's kept shells into `answer`, or why there are none.
  void listHere(core::v1::KeptOnHost& answer);
  // The keepers on a host, oldest or not, with the host's home folder.
  base::Result<hostkeeper::ListAnswer> listOnHost(const std::shared_ptr<const core::v1::Start>& start,
                                                  const core::v1::ListKept& request);
  // Hangs an ended kept shell up, here or on a host.
  base::Status removeHere(const LocalSettings& local, const std::string& keeperID);
  base::Status removeOnHost(const std::shared_ptr<const core::v1::Start>& start, const core::v1::RemoveKept& request);

  // The connect task of an OpenTelnet: dial, attach; then the open's end.
  void connectTelnet(std::shared_ptr<ConnectRecord> record, const terminal::v1::TerminalOpen& open,
                     const std::string& host, std::uint32_t port);
  // Ends a connect task: `closed` for a terminal the app let go meanwhile,
  // else the failure line and open_failed when `done` failed; then the
  // held messages go.
  void finishConnect(std::uint64_t id, const std::shared_ptr<ConnectRecord>& record, Asker& asker,
                     const base::Status& done);

  // Port forwards: the accept loop of a listening forward, one carried
  // connection, a change of the forward's problem text, and taking a
  // forward out of the table when it is still there (true).
  void acceptForward(std::shared_ptr<Forward> forward);
  void carry(std::shared_ptr<Forward> forward, int conn);
  void forwardProblem(Forward& forward, const std::string& problem);
  bool dropForward(const std::shared_ptr<Forward>& forward);
  // Stops a forward taken out of the table: its context, then its socket.
  void endForward(Forward& forward);

  // Reconnecting a kept terminal whose link was lost. `reconnecting` marks
  // the remote lost unless the app closed it; `reconnect` retries with
  // growing waits until the terminal is back, its keeper is gone, or it
  // ends; `reattach` is one attempt.
  bool reconnecting(Remote& remote);
  void reconnect(std::uint64_t id, std::shared_ptr<Remote> remote);
  base::Status reattach(std::uint64_t id, const std::shared_ptr<Remote>& remote);
  // Checks every pooled connection, then wakes every waiting reconnect.
  void checkConnections();
  // Ends the keeper of a closed terminal whose link was lost.
  void hangUpClosed(std::shared_ptr<Remote> remote);
  // Starts the reconnect of a terminal that `reconnecting` marked lost.
  void startReconnect(std::uint64_t id, const std::shared_ptr<Remote>& remote);

  // ---- Keys on hosts ----

  // A logged-in connection to `dest` from the pool; a new dial asks through
  // an asker of `terminal` (0: none) and then offers this device's key.
  // Without `mayDial` only a pooled connection serves ("not connected to
  // the host"). The lease's release runs once when the caller is done.
  base::Result<sshc::Pool::Lease> clientOn(const base::Context& ctx, const std::shared_ptr<const core::v1::Start>& start,
                                           const core::v1::Destination& dest, std::uint64_t terminal, bool mayDial);
  // After a new dial: takes revoked keys off, then puts the listing keys on
  // after a key login, or asks to install the device key after a login by
  // typed secrets only.
  void offerDeviceKey(const base::Context& ctx, Asker& asker, const std::shared_ptr<sshc::Client>& client,
                      const std::shared_ptr<const core::v1::Start>& start, const std::string& routeKey);
  // Counted background tasks that stop() waits for.
  void goPutListingKey(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                       const std::shared_ptr<const core::v1::Start>& start);
  void goTakeOffRevoked(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                        const std::shared_ptr<const core::v1::Start>& start);
  void putListingKey(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                     const std::shared_ptr<const core::v1::Start>& start);
  void takeOffRevoked(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey);
  // Whether the route is a team host's (or team hosts are not known yet).
  bool leavesKeys(const std::string& routeKey, const std::shared_ptr<const core::v1::Start>& start);
  // Whether this device's own device or listing key is revoked.
  bool ownRevoked(const core::v1::Start& start);
  // The keeper's list on the last hop, logged in with the listing key alone
  // (the app signs; no question reaches the user); never pooled.
  base::Result<hostkeeper::ListAnswer> listWithListingKey(const base::Context& ctx, const std::vector<sshc::Hop>& hops,
                                                          const std::shared_ptr<const core::v1::Start>& start);
  // After this device's login was refused: whether the keeper of the
  // terminal is known to be gone (KeeperGone sent), asked with the listing key.
  bool goneWithoutLogin(const base::Context& ctx, std::uint64_t id, const std::vector<sshc::Hop>& hops,
                        const std::shared_ptr<const core::v1::Start>& start, Asker& asker, const std::string& keeperID,
                        const std::string& hostBoot, const base::Error& error);
  // The request checked, then a connection to its host leased: the error is
  // the request's answer when either fails.
  std::expected<sshc::Pool::Lease, std::string> checkedLease(const core::v1::AppToCore& asked,
                                                             const std::shared_ptr<const core::v1::Start>& start,
                                                             const core::v1::Destination& dest);
  void onHostKeys(const core::v1::HostKeys& message);
  // The keeper's `push` subcommand here or on the request's host: its output.
  base::Result<std::string> runPushCommand(const core::v1::PushCommand& message);
  void onRemoveKeys(const core::v1::RemoveKeys& message);
  void onReadSSHFolder(const core::v1::ReadSSHFolder& message);

  // The connect task of an OpenHost: route, dial, keeper step or plain
  // shell, attach; then the open's end.
  void connectHost(std::shared_ptr<ConnectRecord> record, std::shared_ptr<const core::v1::Start> start,
                   const core::v1::OpenHost& message);
  // The record of a kept terminal on a host, entered under its id.
  std::shared_ptr<Remote> newRemote(std::uint64_t id, const core::v1::OpenHost& message,
                                    std::shared_ptr<const core::v1::Start> start, std::vector<term::Trigger> triggers);
  // Removes `remote` if `id` still names it, and ends its context.
  void forgetRemote(std::uint64_t id, const std::shared_ptr<Remote>& remote);
  // What the host of a connection tells about itself, read once per connection.
  HostFacts hostFactsOf(const std::shared_ptr<sshc::Client>& client);
  // Starts reading the host's facts beside whatever the open does next.
  void readHostFactsAhead(const std::shared_ptr<sshc::Client>& client);
  // Whether hostKeeper has run, or runs, for this connection.
  bool keepersLooked(const std::shared_ptr<sshc::Client>& client);
  // The connection's keeper build, installed and listed once per connection.
  // `listedNow`, when given, gets that list if this call took it.
  std::shared_ptr<HostKeeper> hostKeeper(const std::shared_ptr<sshc::Client>& client,
                                         const std::shared_ptr<const core::v1::Start>& start, Asker* asker,
                                         std::optional<hostkeeper::ListAnswer>* listedNow = nullptr);
  // Puts the build back on the host; one at a time per connection.
  base::Status restoreKeeper(const std::shared_ptr<sshc::Client>& client, HostKeeper& record,
                             const core::v1::Start& start);
  // The keeper step: start or find the keeper, attach or join it. `release`
  // has run once on every error.
  // `release`, counted in keeperLinks_ until it has run once.
  keeperssh::Release countedRelease(keeperssh::Release release);
  base::Result<Attachment> openKeeper(const base::Context& ctx, std::uint64_t id,
                                      const std::shared_ptr<sshc::Client>& client, const keeperssh::Release& release,
                                      const std::shared_ptr<Remote>& remote, std::string keeperID,
                                      const std::string& hostBoot, Asker& asker, bool forwardAgent);
  // Tells the app a kept shell is gone, with how it ended when that is known.
  void sendKeeperGone(Asker& asker, std::uint64_t id, const hostkeeper::ListAnswer& answer,
                      const std::string& keeperID, const std::string& hostBoot);
  // Runs the host's pages relay on the connection in a task of its own.
  void relayPages(const std::shared_ptr<sshc::Client>& client, const keeperssh::Program& program,
                  const core::v1::Start& start);
  // The connection's entry in fileHosts_, made (and watched) on first use.
  std::shared_ptr<FileHost> fileHostOf(const std::shared_ptr<sshc::Client>& client);
  // Runs `forget` under the state lock once the connection has ended.
  void forgetWhenDone(const std::shared_ptr<sshc::Client>& client, std::function<void()> forget);

  // ---- File requests ----

  // A Host lent to one request, and what gives it back (once).
  struct FilesLease {
    std::shared_ptr<files::Host> host;
    std::function<void()> release;
    std::string place;  // the route key of its connection, or kThisDevicePlace
  };
  // The Host a request acts on: a non-zero terminal's host wins over
  // `dest`; this device's when `dest` says so; else that of a pooled
  // connection, dialled under `ctx` only when `mayDial`.
  base::Result<FilesLease> filesOn(const base::Context& ctx, const core::v1::Destination& dest,
                                   std::uint64_t terminal, bool mayDial);
  // This device's Host, made on first use; its error is kept as well.
  base::Result<std::shared_ptr<files::Host>> device(const std::shared_ptr<const core::v1::Start>& start);
  // Files a cancellable request under `id`: its context and true, or a
  // cancelled context and false when `id` is 0 or already running.
  std::pair<base::Context, bool> startRequest(std::uint64_t id);
  // Takes the request out of the table and cancels its context.
  void endRequest(std::uint64_t id);
  // The same for the table of running transfers or of requests.
  using Running = std::map<std::uint64_t, base::Context>;
  std::pair<base::Context, bool> startRequest(Running& table, std::uint64_t id);
  void endRequest(Running& table, std::uint64_t id);
  // Cancels what runs under `id`, if anything; its own task ends it.
  void cancelRequest(Running& table, std::uint64_t id);
  // Files request `id` and runs `run` under its context in a task of its
  // own, taking it out of the table after; else `refuse` says why.
  bool runFileRequest(std::uint64_t id, std::function<void(const base::Context&)> run,
                      const std::function<void(const std::string&)>& refuse);
  void onListFolder(const core::v1::ListFolder& message);
  void onListPlaces(const core::v1::ListPlaces& message);
  void onGetInfo(const core::v1::GetInfo& message);
  void onSearchFiles(const core::v1::SearchFiles& message);
  void onCancelFileOp(const core::v1::CancelFileOp& message);
  void onFileOp(const core::v1::FileOp& message);
  void onAnswerNameTaken(const core::v1::AnswerNameTaken& message);
  // What one operation did: its changes (with the error that stopped it)
  // and, for an extraction, how many links it left out.
  struct OpResult {
    files::Changed changed;
    std::uint32_t linksLeftOut = 0;
  };
  // One operation on one host.
  OpResult change(const base::Context& ctx, files::Host& host, const core::v1::FileOp& message);
  // A copy from `source` to the host the operation's `to` names.
  files::Changed copyBetween(const base::Context& ctx, files::Host& source, const core::v1::FileOp& message);
  // Asks the app about a taken name for request `id` and waits for its answer.
  files::Ask askNameTaken(std::uint64_t id);
  void onFindRemotePaths(const core::v1::FindRemotePaths& message);

  // ---- Transfers and text files ----

  // What a transfer does: its host path (or nothing) or why it failed.
  // `progress` takes the bytes done and the bytes in all.
  using TransferWork = std::function<base::Result<std::string>(
      const base::Context& ctx, const std::function<void(std::int64_t, std::int64_t)>& progress)>;
  // Files transfer `id` and runs `work` in a task of its own, reporting its
  // progress and its one end; a Log line refuses an id of 0 or one in use.
  void transfer(std::uint64_t id, TransferWork work);
  // Removes the part files that transfers left on `host` (of `place`) and
  // no running one is making. One removal runs at a time on a place: one that
  // listed a part while another struck it off would otherwise remove the
  // part a new transfer just made under the same name.
  void removeLeftParts(files::Host& host, const std::string& place);
  // The same in a task of its own: when a host is reached, nothing waits for it.
  void removeLeftPartsLater(const std::shared_ptr<files::Host>& host, const std::string& place);
  // Notes that tell `parts_` of a transfer's parts on `place`; `left` gathers
  // those not gone yet, which the transfer leaves behind when it ends.
  files::PartNotes partNotes(const std::string& place, std::shared_ptr<std::set<std::string>> left);
  void onUpload(const core::v1::Upload& message);
  void onDownload(const core::v1::Download& message);
  void onCancelTransfer(const core::v1::CancelTransfer& message);
  void onReadFile(const core::v1::ReadFile& message);
  void onMakeThumbnail(const core::v1::MakeThumbnail& message);
  void onWriteFile(const core::v1::WriteFile& message);

  // ---- Services of local shells that the start-up calls ----

  // The folder of this device's keepers, prepared for use.
  base::Result<std::string> keepersPlace(const core::v1::Start& start);
  // Starts a keeper for a new local shell, or connects to a running one to
  // adopt or watch it. Up to the keeper start's time limit; never on the
  // dispatcher thread.
  base::Result<std::unique_ptr<keeper::Conn>> localConn(const core::v1::Start& start, const std::string& keepersDir,
                                                       const terminal::v1::TerminalOpen& open);
  // The shells this device's keepers hold, as the app sees them.
  std::vector<terminal::v1::KeptTerminal> ownKeptTerminals(const std::string& keepersDir);
  // Starts this device's page relay socket in the keepers folder.
  void listenPages(const std::string& keepersDir, const std::string& deviceID);
  // Closes that socket.
  void closePages();
  // Answers one page request of a kept shell here (no client) or on the
  // host of `client`, through the app; waits for the app up to kPageWait.
  pages::Reply pageRequest(const std::shared_ptr<sshc::Client>& client, const pages::Request& request);
  // The open terminal held through that keeper: for a request from here,
  // only a shell of this computer; from a host's relay, only a shell on the
  // same connection or on another to the same machine.
  std::shared_ptr<TerminalRecord> terminalOfKeeper(const std::shared_ptr<sshc::Client>& client,
                                                   const std::string& keeperID);
  // Hands the app's answer to the page command waiting for it; drops it otherwise.
  void onPageReply(const core::v1::PageReply& message);

 private:
  explicit Core(Output out);
  void dispatch();
  void handleBytes(const std::string& bytes);
  // Sends an input message to its open terminal at once when nothing need
  // wait; false, with nothing done, when it is for the dispatcher (submit).
  bool inputNow(const std::string& bytes);
  bool hold(std::uint64_t id, const core::v1::AppToCore& message);
  void runRoute(const Route& route, const core::v1::AppToCore& message);
  // Stops a record's frames and lets go of its link (the shell stays).
  static void letGo(TerminalRecord& record);
  // The host configuration of a terminal being attached (callbacks included).
  termhost::Config hostConfig(const std::shared_ptr<TerminalRecord>& record, const Attachment& attachment);
  // The background part of a local open: connect, then attach or fail.
  void openLocalTask(std::shared_ptr<const core::v1::Start> start, std::string keepersDir,
                     terminal::v1::TerminalOpen open, std::vector<term::Trigger> triggers);
  // Sends keeper_gone for an adopted keeper that no longer runs its program.
  void reportKeeperGone(std::uint64_t id, const std::string& keepersDir, const std::string& keeperID);
  // Every terminal that has a keeper, for the front leases.
  std::vector<std::shared_ptr<TerminalRecord>> terminalsWithKeepers() const;
  void renewFront(base::Context stop);

  const Output out_;
  std::mutex outMu_;
  bool closed_ = false;  // guarded by outMu_

  Inbox inbox_;
  std::atomic<bool> stopped_{false};
  base::Context ctx_;
  const HandlerTable handlers_;
  std::atomic<std::thread::id> dispatcherThread_{};
  // Done once the dispatcher's loop has returned.
  base::Context dispatcherDone_ = base::Context::withCancel(base::Context::background());

  std::mutex keysMu_;  // held across each read of the trusted keys and its message

  std::mutex leaseMu_;
  mutable std::mutex mu_;  // the state lock
  std::shared_ptr<const core::v1::Start> start_;                             // mu_
  std::shared_ptr<sshc::KnownHosts> hostKeys_;  // mu_; made again when the file name changes
  sshc::Pool pool_;                             // its own lock
  std::string keepersDir_;                                                   // mu_
  std::string localErr_;                                                     // mu_
  std::map<std::uint64_t, std::shared_ptr<TerminalRecord>> terminals_;       // mu_
  std::map<std::uint64_t, std::vector<core::v1::AppToCore>> opening_;        // mu_
  std::set<std::uint64_t> usedIDs_;                                          // mu_
  std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> sizes_;     // mu_
  std::vector<std::string> environment_;                                     // mu_
  term::Colors colors_{};                                                    // mu_
  bool hasColors_ = false;                                                   // mu_
  std::map<std::uint64_t, std::string> arrangements_;                        // mu_
  bool front_ = false;                                                       // mu_
  std::optional<base::Context> frontStop_;  // mu_: ends the lease renewal task
  std::map<std::uint64_t, std::shared_ptr<ConnectRecord>> connecting_;       // mu_
  std::map<std::uint64_t, core::v1::Destination> hostOf_;                   // mu_
  std::map<std::uint64_t, std::shared_ptr<Remote>> remotes_;                 // mu_
  std::map<const sshc::Client*, std::shared_ptr<HostKeeper>> hostKeepers_;   // mu_
  std::map<const sshc::Client*, std::shared_ptr<FactsRead>> hostNames_;      // mu_
  // By route key: what was put on or taken off each host.
  std::map<std::string, std::string> listingPut_;                            // mu_
  std::map<std::string, bool> listingRefused_;                               // mu_
  std::map<std::string, std::string> revokedDone_;                           // mu_
  std::vector<std::string> listingKeys_;                                     // mu_
  std::vector<std::string> revoked_;                                         // mu_
  std::vector<core::v1::Destination> teamHosts_;                             // mu_
  bool teamHostsKnown_ = false;                                              // mu_
  bool stopping_ = false;                                                    // mu_
  std::map<std::uint64_t, std::shared_ptr<QuestionWait>> questions_;         // mu_
  std::map<std::uint64_t, std::shared_ptr<Forward>> forwards_;               // mu_
  // The file access of each live connection, by the connection's identity.
  std::map<const sshc::Client*, std::shared_ptr<FileHost>> fileHosts_;      // mu_
  const std::shared_ptr<FileHost> deviceFiles_;                             // its own run-once guard
  std::map<std::uint64_t, base::Context> fileOps_;                          // mu_: running requests
  Running transfers_;                                                        // mu_: running transfers
  TransferParts parts_;                                                      // its own lock
  // One for each place, held around each removeLeftParts there, from its
  // listing to its last removal; a slow host holds up only its own.
  std::mutex partsRemovalMu_;
  std::map<std::string, std::shared_ptr<std::mutex>> partsRemoval_;  // partsRemovalMu_
  // A slot taken per thumbnail being made; full, the next request waits.
  base::Queue<bool> thumbnailSlots_{kThumbnailSlots};
  // The answer a request waits for while its name-taken question is open.
  std::map<std::uint64_t, std::shared_ptr<base::Queue<files::Answer>>> nameTaken_;  // mu_
  std::uint64_t nextQuestion_ = 0;                                           // mu_
  std::shared_ptr<pages::Listener> pagesHere_;                               // mu_: this computer's socket
  std::map<std::uint64_t, std::shared_ptr<PageWait>> pageWaits_;             // mu_
  std::uint64_t nextPageCommand_ = 0;                                        // mu_
  // Background key tasks of the remote-host subsystem; stop() waits for them.
  WaitCounter listingPuts_;
  // Keeper connections on hosts not yet let go of: stop gives the last of
  // them (a hang-up on its way) a moment before the pool closes.
  std::shared_ptr<WaitCounter> keeperLinks_ = std::make_shared<WaitCounter>();
};

}  // namespace norvo::bus
