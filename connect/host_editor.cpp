/*
 * Turns a stored host into what an editor shows, and an edited copy back into a stored host. The
 * functions for pickers and texts keep no state: they build their result from the book and the
 * host they are given. HostDraft holds the original beside the copy being edited, reads the
 * model's book afresh for each refusal, and on save uses both copies to move settings from the old
 * destination to the new one. PortListing is the one part that waits: its answer arrives in a
 * callback, which must find the listing still alive.
 */
#include "connect/host_editor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "kit/text.h"

namespace norvo::connect {

namespace fs = std::filesystem;

// ---- The port field

std::string portFieldText(std::int64_t port) { return port == 0 ? std::string() : std::to_string(port); }

// "22a" gives 22, and "123456" is cut to 12345. A digit that is not ASCII is kept and counted, so
// it makes the whole field 0 instead of being dropped: "2²" is 0, not 2.
std::int64_t portFromField(std::string_view typed) {
  std::string kept;
  int count = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
  const auto length = static_cast<std::int32_t>(typed.size());
  for (std::int32_t i = 0; i < length && count < 5;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has moved i past the character and gives a negative c for malformed UTF-8; such
    // bytes are skipped like letters and use up none of the five places.
    if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    kept.append(typed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++count;
  }
  // all_of is true for an empty text, so the empty check is what keeps stoll from throwing. With
  // five ASCII digits at most it cannot overflow either.
  if (kept.empty() || !std::ranges::all_of(kept, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return std::stoll(kept);
}

// ---- Pickers

std::vector<KindEntry> kindEntries(const hosts::SavedHost& host) {
  std::vector<KindEntry> entries;
  std::string automatic = "Automatic";
  if (!host.system.empty()) {
    const auto guessed = hosts::guessKind(host.system, host.platform);
    automatic += " (" + std::string(hosts::title(guessed.value_or(hosts::HostKind::kOther))) + ")";
  }
  entries.push_back({automatic, std::nullopt});
  for (auto kind : hosts::allHostKinds()) entries.push_back({std::string(hosts::title(kind)), kind});
  return entries;
}

// The group that holds the host is listed even when the user may only view it, so the picker can
// show the present choice; saveRefusal still turns the save down.
std::vector<GroupEntry> groupEntries(const hosts::HostBook& book, const hosts::SavedHost& host) {
  std::vector<GroupEntry> entries{{"None", std::nullopt}};
  for (const auto& group : book.groups)
    if (book.mayEditGroup(group.id) || host.groupID == group.id) entries.push_back({group.name, group.id});
  return entries;
}

std::string hereLabel(const hosts::HostBook& book, const hosts::SavedHost& host, std::string_view thisMachine,
                      std::string_view here) {
  if (host.connection != hosts::HostConnection::kSerial || host.throughMachine.empty() ||
      host.throughMachine == thisMachine)
    return std::string(here);
  for (const auto& other : book.hosts)
    if (other.connection == hosts::HostConnection::kSsh && other.machine == host.throughMachine)
      return "The computer " + other.title();
  return "The computer it was made on (not in your hosts)";
}

std::vector<ThroughEntry> throughEntries(const hosts::HostBook& book, const hosts::SavedHost& host,
                                         std::string_view thisMachine, std::string_view here) {
  std::vector<ThroughEntry> entries{{hereLabel(book, host, thisMachine, here), std::nullopt}};
  for (const auto& other : book.hosts)
    if (other.connection == hosts::HostConnection::kSsh && other.id != host.id)
      entries.push_back({other.title(), other.id});
  return entries;
}

// ---- Serial ports

std::vector<std::int64_t> speedChoices(std::int64_t current) {
  const auto offered = hosts::serialSpeeds();
  std::vector<std::int64_t> speeds(offered.begin(), offered.end());
  if (std::ranges::find(speeds, current) == speeds.end()) {
    speeds.push_back(current);
    std::ranges::sort(speeds);
  }
  return speeds;
}

std::string portTitle(std::string_view path, std::string_view name) {
  if (name.empty()) return std::string(path);
  return std::string(path) + " \u2014 " + std::string(name);
}

namespace {

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool isSerialPort(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.starts_with("rfcomm")) return false;
  std::error_code error;
  // is_symlink looks at the link itself and so accepts one whose target cannot be reached; exists
  // covers a plain folder. The error_code overloads keep a port unplugged meanwhile from throwing.
  if (!fs::is_symlink(entry.path() / "device", error) && !fs::exists(entry.path() / "device", error)) return false;
  // The kernel makes a ttyS for every possible UART; only those with one report a type.
  if (name.starts_with("ttyS")) {
    const std::string type = firstLine(entry.path() / "type");
    return !type.empty() && type != "0";
  }
  return true;
}

}  // namespace

std::vector<PortChoice> thisComputerPorts(const SerialFolders& folders) {
  std::error_code error;
  std::map<std::string, std::string> names;  // tty name → by-id name
  for (fs::directory_iterator it(folders.byID, error), end; !error && it != end; it.increment(error)) {
    std::error_code linkError;
    // A target such as ../../ttyUSB0 is cut to ttyUSB0, the name used in the tty folder. When two
    // links point to one port, emplace keeps the first met.
    const fs::path target = fs::read_symlink(it->path(), linkError);
    if (!linkError) names.emplace(target.filename().string(), it->path().filename().string());
  }
  std::vector<std::string> ttys;
  error.clear();
  for (fs::directory_iterator it(folders.ttyClass, error), end; !error && it != end; it.increment(error))
    if (isSerialPort(*it)) ttys.push_back(it->path().filename().string());
  std::ranges::sort(ttys);
  std::vector<PortChoice> ports;
  for (const auto& tty : ttys) {
    const std::string path = "/dev/" + tty;
    auto name = names.find(tty);
    ports.push_back({path, portTitle(path, name == names.end() ? std::string() : name->second)});
  }
  return ports;
}

PortListing::Control PortListing::control(const hosts::Uuid& through) const {
  // An answer for this host keeps the menu in place even while it is asked again; an answer for
  // another host does not count.
  if (listed_ && listed_->through == through) return Control::kMenu;
  return listing_ ? Control::kProgress : Control::kListButton;
}

void PortListing::list(const ConnectModel& model, const hosts::Uuid& through, std::function<void()> changed) {
  const auto host = model.savedHostByID(through);
  if (!host || !model.listSerialPorts()) return;
  // Set before the call, so an answer that comes back at once is not undone.
  listing_ = true;
  error_.clear();
  std::weak_ptr<PortListing> weak = weak_from_this();
  model.listSerialPorts()(model.destination(*host), [weak, through, changed = std::move(changed)](
                                                        const cv1::SerialPorts& answer) {
    auto self = weak.lock();
    if (!self) return;
    self->listing_ = false;
    // On an error the last good ports stay in listed_; only a good answer replaces them, together
    // with the host they belong to.
    if (!answer.error().empty()) {
      self->error_ = kit::sentenceCased(answer.error());
    } else {
      Listed listed{through, {}};
      for (const auto& port : answer.ports()) listed.ports.push_back({port.path(), portTitle(port.path(), port.name())});
      self->listed_ = std::move(listed);
    }
    if (changed) changed();
  });
}

// ---- Texts

std::string agentWarning(std::string_view ownerCheckName) {
  return "Anyone with root on this host can use your SSH agent's keys while you are connected. This device's key is "
         "forwarded too, and asks for " +
         std::string(ownerCheckName) + " each time the host wants it.";
}

std::string keepFootnote(KeepSetting keep, std::string_view appName) {
  switch (keep) {
    case KeepSetting::kAsk: return "Asked the first time you connect.";
    case KeepSetting::kKeep:
      return "tovrel-keeper on the host keeps shells running when the connection drops or " + std::string(appName) +
             " leaves the screen.";
    case KeepSetting::kPlain: return "A shell ends with its connection.";
  }
  return {};
}

std::string telnetWarning(std::string_view appName) {
  return "Telnet is not encrypted: what you type, passwords included, crosses the network as it is. " +
         std::string(appName) + " never types a saved password into it.";
}

std::string serialNote(std::string_view appName) {
  return "The machine's keeper holds the port, so it stays open with " + std::string(appName) +
         " closed, and your other devices open or watch it. Release Port lets a flashing tool have it. A computer "
         "stays awake while it is open.";
}

std::optional<std::string> cloudNote(const hosts::HostBook& book, const hosts::SavedHost& host) {
  if (!host.cloud) return std::nullopt;
  const auto* inventory = book.cloud(host.cloud->inventory);
  if (inventory == nullptr) return std::nullopt;
  // Anything but AWS is worded as DigitalOcean, so a new provider needs its own case here.
  const bool aws = inventory->provider == hosts::CloudProvider::kAws;
  return std::string("A ") + (aws ? "instance" : "droplet") + " of " + inventory->name + ": its address follows " +
         (aws ? "AWS" : "DigitalOcean") + " at each listing.";
}

// A group the user shares has a team with an empty owner, and a group that is not shared has no
// team; both give false.
bool sharedByOther(const hosts::HostBook& book, const hosts::SavedHost& host) {
  const auto* team = book.teamOf(host);
  return team != nullptr && !team->owner.empty();
}

// ---- The draft

HostDraft::HostDraft(ConnectModel& model, hosts::SavedHost original, bool isNew)
    : model_(model),
      original_(std::move(original)),
      host_(original_),
      isNew_(isNew),
      keep_(keepSettingFor(model.book(), model.destination(original_))) {}

void HostDraft::setConnection(hosts::HostConnection connection) {
  if (connection == host_.connection) return;
  host_.connection = connection;
  if (connection != hosts::HostConnection::kSerial) return;
  if (!host_.serial) host_.serial = hosts::SerialSettings{};
  // A port already bound to a host or machine keeps its binding. Otherwise it is bound here; with
  // this computer not named yet, throughMachine stays empty and bindsHere_ remembers to fill it at
  // save.
  if (!host_.through && host_.throughMachine.empty()) {
    host_.throughMachine = model_.thisMachine();
    bindsHere_ = host_.throughMachine.empty();
  }
}

void HostDraft::chooseThrough(const std::optional<hosts::Uuid>& through) {
  host_.through = through;
  if (through || host_.connection != hosts::HostConnection::kSerial) {
    bindsHere_ = false;
    return;
  }
  host_.throughMachine = model_.thisMachine();
  bindsHere_ = host_.throughMachine.empty();
}

bool HostDraft::forwardsAgent() const {
  if (sharedByOther(model_.book(), host_)) return model_.forwardsAgentOnTeamHost(host_.id);
  return host_.forwardAgent;
}

// For a host shared by another user the choice goes to the model at once and stays even if the
// draft is never saved; otherwise it changes the draft alone.
void HostDraft::setForwardsAgent(bool on) {
  if (sharedByOther(model_.book(), host_))
    model_.setForwardsAgentOnTeamHost(host_.id, on);
  else
    host_.forwardAgent = on;
}

std::optional<std::string> HostDraft::saveRefusal() const {
  const auto& book = model_.book();
  // Looks at the stored host, not the draft, so picking another group for a viewed host does not
  // lift the refusal. A new host has no stored copy and passes.
  if (const auto* stored = book.host(host_.id); stored != nullptr && !book.mayEdit(*stored))
    return "You may only view this host: its owner's changes reach you, yours are not stored.";
  if (host_.groupID && !book.mayEditGroup(*host_.groupID)) {
    std::string name = "that group";
    for (const auto& group : book.groups)
      if (group.id == *host_.groupID) name = group.name;
    return "You may only view " + name + ": a host cannot be added to it.";
  }
  if (bindsHere_ && model_.thisMachine().empty() && host_.connection == hosts::HostConnection::kSerial)
    return std::string("Waiting until this computer is named, so the port is bound to it.");
  return std::nullopt;
}

std::optional<cv1::Destination> HostDraft::save() {
  if (!canSave()) return std::nullopt;
  if (bindsHere_ && host_.connection == hosts::HostConnection::kSerial && !host_.through)
    host_.throughMachine = model_.thisMachine();
  // Settings are filed by destination, so a port changed from 22 to 2222 would leave them behind
  // under the old key. A new host has none to move.
  if (!isNew_) model_.moveHostSettings(model_.destination(original_), model_.destination(host_));
  model_.saveHost(host_);
  const cv1::Destination destination = model_.destination(host_);
  // After the move, so the setting picked in the draft has the last word over the one carried
  // along.
  if (host_.connection == hosts::HostConnection::kSsh) storeKeepSetting(model_, keep_, destination);
  return destination;
}

}  // namespace norvo::connect
