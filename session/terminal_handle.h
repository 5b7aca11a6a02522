// TerminalHandle: the app's object for one terminal (a shell here, a shell on
// an SSH host, a telnet link or a console), everything the app knows of it
// apart from the screen, which is its TerminalModel.
//
// Windows, desks and panes hold the same handle the session files under the
// terminal's identifier; views observe it. Every field but `id`, `model` and
// `destination` is observed: a setter that stores a different value notifies
// once, an equal value notifies nobody. A handle is never reused: reopening
// makes a new one with a new identifier.
//
// `state` moves opening → running on the first applied frame; any → reconnecting
// or lost on Lost; lost or reconnecting → running on Opened; any → exited or
// failed by the terminal's events. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/observable.h"
#include "corebridge/equality.h"
#include "hosts/host.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/main_queue.h"
#include "session/file_transfer.h"
#include "terminal/v1/terminal.pb.h"
#include "terminalkit/terminal_model.h"

namespace norvo::session {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

namespace detail {
// Equality for the handle's fields; messages compare as the protocol's values.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_base_of_v<google::protobuf::Message, T>) return corebridge::equal(a, b);
  else return a == b;
}
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}
}  // namespace detail

// Points in time of the session: wall-clock time, as the connection log shows it.
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
// "The distant past", where a new pane's attention times start.
inline constexpr TimePoint kDistantPast = TimePoint::min();

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// The host and port of a telnet terminal.
struct TelnetTarget {
  std::string host;
  int port = 23;
  bool operator==(const TelnetTarget&) const = default;
};

// The console a saved host stands for: how it is reached and the program
// with arguments that opens it.
struct Console {
  hosts::HostConnection kind = hosts::HostConnection::kSsh;
  std::vector<std::string> argv;
  bool operator==(const Console&) const = default;
};

// A stage of connecting; values the app does not know keep their number.
using ConnectStage = cv1::ConnectProgress::Stage;

// One line of a terminal's connection log.
struct ConnectLine {
  std::int64_t id = 0;       // from 1, in order of arrival
  std::int64_t attempt = 0;  // from 1
  TimePoint began;           // when this line's attempt began
  std::uint32_t elapsedMS = 0;
  ConnectStage stage = cv1::ConnectProgress::STAGE_UNSPECIFIED;
  std::string text;
  bool operator==(const ConnectLine&) const = default;
};

// What a pane needs of the user; the attention model changes it.
struct PaneAttention {
  struct Held {
    std::string title;
    std::string body;
    TimePoint due;
    bool operator==(const Held&) const = default;
  };
  bool unread = false;
  bool acked = false;
  tv1::TerminalStatus status;
  TimePoint waitingSince = kDistantPast;
  TimePoint lastNote = kDistantPast;
  std::optional<Held> held;
  bool operator==(const PaneAttention& other) const;
};

// A command that was not found, as typed with the Korean input source, and
// what the same keys give on a Latin layout.
struct TypedInKorean {
  std::string typed;
  std::string meant;
  bool operator==(const TypedInKorean&) const = default;
};

// The signal names whose end of a program counts as a crash, compared whole
// and case-sensitively.
const std::set<std::string, std::less<>>& crashSignals();

// Shared so that a model may hold a handle weakly (the attention model's held
// notifications outlive the panes that show them).
class TerminalHandle : public base::Observable, public std::enable_shared_from_this<TerminalHandle> {
 public:
  struct Opening {
    bool operator==(const Opening&) const = default;
  };
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Reconnecting {
    bool operator==(const Reconnecting&) const = default;
  };
  struct Exited {
    std::int32_t code = 0;
    std::string signal;  // empty when the program ended on its own
    bool operator==(const Exited&) const = default;
  };
  struct Lost {
    bool takenOver = false;
    std::string reason;
    bool operator==(const Lost&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  using State = std::variant<Opening, Running, Reconnecting, Exited, Lost, Failed>;

  // Why a kept shell is gone: its keeper ended (with the record when the
  // core had one), or the host restarted.
  struct Ended {
    std::optional<cv1::KeeperEnd> end;
    bool operator==(const Ended& other) const;
  };
  struct HostRestarted {
    bool operator==(const HostRestarted&) const = default;
  };
  using Gone = std::variant<Ended, HostRestarted>;

  // How many connection-log lines are kept before the oldest attempt goes.
  static constexpr std::size_t kConnectLogLimit = 400;
  // How long a reconnect runs before the pane shows it as still trying.
  static constexpr std::chrono::seconds kStillTryingAfter{59};

  // A handle in the state opening with a new 80 × 24 model for `id`.
  TerminalHandle(std::uint64_t id, std::optional<cv1::Destination> destination,
                 std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());

  std::uint64_t id() const { return id_; }
  terminalkit::TerminalModel& model() { return model_; }
  const terminalkit::TerminalModel& model() const { return model_; }
  const std::optional<cv1::Destination>& destination() const { return destination_; }

  // The observed fields, each with its setter.
#define NORVO_HANDLE_FIELD(Type, name, setter) \
 public:                                        \
  const Type& name() const { return name##_; } \
  void setter(Type value) { assign(name##_, std::move(value)); } \
                                                \
 private:                                       \
  Type name##_

  NORVO_HANDLE_FIELD(TerminalSize, size, setSize);
  NORVO_HANDLE_FIELD(std::string, keeperID, setKeeperID);
  NORVO_HANDLE_FIELD(std::string, keeperStartedByID, setKeeperStartedByID);
  NORVO_HANDLE_FIELD(bool, keeperPushes, setKeeperPushes) = false;
  NORVO_HANDLE_FIELD(std::string, title, setTitle);
  NORVO_HANDLE_FIELD(std::string, directory, setDirectory);
  NORVO_HANDLE_FIELD(State, state, setState);
  NORVO_HANDLE_FIELD(bool, stillTrying, setStillTrying) = false;
  NORVO_HANDLE_FIELD(std::optional<TimePoint>, reconnectingSince, setReconnectingSince);
  NORVO_HANDLE_FIELD(PaneAttention, attention, setAttention);
  NORVO_HANDLE_FIELD(tv1::TerminalInfo, info, setInfo);
  NORVO_HANDLE_FIELD(std::string, origin, setOrigin);
  NORVO_HANDLE_FIELD(std::optional<cv1::HostKeyChanged>, hostKeyChanged, setHostKeyChanged);
  NORVO_HANDLE_FIELD(std::string, hostBoot, setHostBoot);
  NORVO_HANDLE_FIELD(std::string, hostSystem, setHostSystem);
  NORVO_HANDLE_FIELD(std::string, hostPlatform, setHostPlatform);
  NORVO_HANDLE_FIELD(std::string, hostOS, setHostOS);
  NORVO_HANDLE_FIELD(std::string, hostMachine, setHostMachine);
  NORVO_HANDLE_FIELD(std::string, loginUser, setLoginUser);
  NORVO_HANDLE_FIELD(std::string, hostHome, setHostHome);
  NORVO_HANDLE_FIELD(std::optional<Gone>, gone, setGone);
  NORVO_HANDLE_FIELD(bool, joined, setJoined) = false;
  NORVO_HANDLE_FIELD(std::optional<tv1::TerminalPresent>, present, setPresent);
  NORVO_HANDLE_FIELD(std::string, savedDirectory, setSavedDirectory);
  NORVO_HANDLE_FIELD(std::string, savedResume, setSavedResume);
  NORVO_HANDLE_FIELD(std::vector<std::shared_ptr<FileTransfer>>, transfers, setTransfers);
  NORVO_HANDLE_FIELD(std::optional<TypedInKorean>, typedInKorean, setTypedInKorean);
  NORVO_HANDLE_FIELD(ConnectStage, connectStage, setConnectStage) = cv1::ConnectProgress::STAGE_REACHING;
  NORVO_HANDLE_FIELD(std::vector<ConnectLine>, connectLog, setConnectLog);
  NORVO_HANDLE_FIELD(std::optional<TelnetTarget>, telnet, setTelnet);
  NORVO_HANDLE_FIELD(std::optional<Console>, console, setConsole);
#undef NORVO_HANDLE_FIELD

 public:
  // The host's own report of itself.
  struct HostFacts {
    std::string system, platform, os, machine;
    bool operator==(const HostFacts&) const = default;
  };
  HostFacts hostFacts() const { return {hostSystem_, hostPlatform_, hostOS_, hostMachine_}; }

  // The far end: "host" or "host:port" for telnet (port 23 left out),
  // "user@host" with ":port" unless 22 or 0 for SSH, empty here.
  std::string hostLabel() const;
  // The terminal goes to another machine (SSH or telnet).
  bool isRemote() const { return destination_.has_value() || telnet_.has_value(); }
  // The keeper was started by the device `deviceID`, or there is no keeper.
  bool startedHere(std::string_view deviceID) const;
  // This app only watches a kept shell another client holds.
  bool heldElsewhere() const;
  // The pane shows the terminal as in trouble.
  bool isInTrouble() const;

  // The pane's status line: the program, the folder (from the machine's
  // home folder) and the branch, " · " apart; empty when nothing is known.
  std::string statusText() const;
  // Who has the keyboard of a kept shell: this device's name when it holds
  // it, else the holder's name, told apart from this device's; none when
  // nobody holds it.
  std::optional<std::string> keyboardHolder(std::string_view deviceID, std::string_view deviceName) const;

  // Adds one line of the connection log at `now` (see the .cpp for the
  // attempt and trimming rules).
  void noteProgress(const cv1::ConnectProgress& progress, TimePoint now);
  // Copies the model's size into `size` when it differs.
  void syncSize();
  // Sets `stillTrying` once a reconnect under way has run kStillTryingAfter.
  void checkStillTrying(TimePoint now);

 private:
  template <class T>
  void assign(T& field, T value) {
    if (detail::same(field, value)) return;
    field = std::move(value);
    notify();
  }

  const std::uint64_t id_;
  terminalkit::TerminalModel model_;
  const std::optional<cv1::Destination> destination_;
};

}  // namespace norvo::session
