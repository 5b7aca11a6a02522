/*
 * Checks a request from the app for faults that show without a connection, and builds the failure
 * answer to a request. requestFault picks the checks by the request's kind and returns the first
 * fault as text, where an empty string means none was found. answerWithError puts an error text
 * into the answer that kAnswers pairs with the kind, filling it by field name through protobuf
 * reflection. Neither calls the other and neither keeps state, so both depend on their arguments
 * alone.
 */
#include "core/bus/unbuilt.h"

#include <fmt/format.h>

#include <map>
#include <string_view>
#include <vector>

#include "engine/keeper/state_files.h"

namespace norvo::bus {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Destination;
using core::v1::FileOp;
using core::v1::Start;

// The most a viewer saves in one write.
constexpr std::size_t kMaxWrite = 8 << 20;
// The sides a thumbnail may be asked for.
constexpr std::uint32_t kMinThumbnail = 16;
// Both bounds are allowed sizes: 16 and 2048 pass, 15 and 2049 are refused.
constexpr std::uint32_t kMaxThumbnail = 2048;

// The CoreToApp member that answers each request kind.
struct Answered {
  AppToCore::KindCase kind;
  // A field name of CoreToApp, looked up at run time. A name that is no field there compiles, but
  // leaves answerWithError without a field to fill.
  const char* answer;
};
// A kind that is not listed gets no answer from answerWithError. Uploads and downloads share one
// answer, which their transfer_id tells apart.
constexpr Answered kAnswers[] = {
    {AppToCore::kListHosts, "hosts"},
    {AppToCore::kListKept, "kept_on_host"},
    {AppToCore::kRemoveKept, "kept_removed"},
    {AppToCore::kReadSshFolder, "ssh_folder"},
    {AppToCore::kStartForward, "forward"},
    {AppToCore::kHostKeys, "host_keys_done"},
    {AppToCore::kRemoveKeys, "keys_removed"},
    {AppToCore::kListSerialPorts, "serial_ports"},
    {AppToCore::kUpload, "transfer"},
    {AppToCore::kDownload, "transfer"},
    {AppToCore::kFindRemotePaths, "remote_paths"},
    {AppToCore::kListFolder, "folder"},
    {AppToCore::kFileOp, "file_op_done"},
    {AppToCore::kGetInfo, "info"},
    {AppToCore::kSearchFiles, "found"},
    {AppToCore::kListPlaces, "places"},
    {AppToCore::kMakeThumbnail, "thumbnail"},
    {AppToCore::kReadFile, "file_text"},
    {AppToCore::kWriteFile, "file_written"},
    {AppToCore::kPushCommand, "push_command_done"},
};

// The base of the other destination checks. The missing start comes first, so before a start even
// a destination without a host hears kNotStarted.
std::string hostFault(const Destination& d, const Start* start) {
  if (start == nullptr) return kNotStarted;
  if (d.host().empty()) return "no host to connect to";
  return {};
}

// File requests may also aim at this device's own files.
std::string placeFault(const Destination& d, const Start* start) {
  // this_device decides alone: a host named beside it is not looked at.
  if (!d.this_device()) return hostFault(d, start);
  if (start == nullptr || start->device_home().empty()) return "this device's files are not offered";
  return {};
}

// Uploads and downloads name a terminal on a host, or a destination.
std::string transferFault(std::uint64_t terminalID, const Destination& d, const Start* start) {
  // No terminal of this build runs on a host.
  if (terminalID != 0 || start == nullptr) return "the terminal is not on a host";
  // The null start was answered above with the terminal's text, so from here hostFault can only
  // find a missing host.
  return hostFault(d, start);
}

// File operations, searches and info requests run under their id.
std::string runningFault(std::uint64_t requestID) {
  // Zero is the one id refused here; whether another id is in use is not looked up.
  return requestID == 0 ? "a request with this id is running" : "";
}

std::string fileOpFault(const FileOp& op, const Start* start) {
  if (auto fault = runningFault(op.request_id()); !fault.empty()) return fault;
  const int kind = op.kind();
  // The kind is compared as a number because a proto3 enum field can hold values this build has no
  // name for. The upper bound takes KIND_EXTRACT as the last kind, so a kind numbered after it is
  // refused until the bound moves.
  if (kind <= FileOp::KIND_UNSPECIFIED || kind > FileOp::KIND_EXTRACT) return "no such change";
  const bool onePath = kind == FileOp::KIND_NEW_FOLDER || kind == FileOp::KIND_RENAME ||
                       kind == FileOp::KIND_SET_MODE || kind == FileOp::KIND_EXTRACT;
  // The kinds left out of onePath are not held to a count here, not even to having a path at all.
  if (onePath && op.paths_size() != 1) return "one item is named at a time";
  // A request with `to` goes between two places. Only the destination is checked below; `to`
  // itself is not.
  if (op.has_to()) {
    if (kind != FileOp::KIND_COPY && kind != FileOp::KIND_PLACE)
      return "between two places items are copied, never moved";
    if (op.exact_size() > 0) return "a copy to another place goes into a folder, not to exact places";
  }
  // Reached with exact places only when there is no `to`. A copy within one destination may still
  // name them, a drop may not.
  if (kind == FileOp::KIND_PLACE && op.exact_size() > 0) return "a drop goes into a folder, not to exact places";
  return placeFault(op.destination(), start);
}

// Splits at runs of spaces and tabs, so no empty word comes out: " a \t b" gives "a" and "b". The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave i equal to start, and no word is added.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// An SSH key type name opens a key; anything else before it is an option.
bool keyType(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") || word.starts_with("sk-ssh-") ||
         word.starts_with("sk-ecdsa-");
}

// Why a teammate's key line cannot be put on for `team` as `kind`; empty when it can.
std::string teamLineFault(std::string_view line, const std::string& team, std::string_view kind) {
  // Comes before the split because words() does not split at line breaks: a second key after "\n"
  // would stay inside a word and miss the check for a second key type.
  if (line.find_first_of("\r\n") != std::string_view::npos) return "a key's line is one line";
  const auto w = words(line);
  if (w.empty() || !keyType(w[0])) return "a teammate's key is put on with no options";
  // Starts after the key type and its key, at word 2. The last word is left out, since a key type
  // with nothing after it brings no second key.
  for (std::size_t i = 2; i + 1 < w.size(); ++i)
    if (keyType(w[i])) return "one key to a line";
  // The tags are the trailing run of "norvo-" words, after the key itself.
  std::map<std::string_view, std::string_view> tags;
  // Walks back from the end and stops at the first word without the prefix, or at word 2, so type
  // and key are never read as tags. A "norvo-" word further forward, before an ordinary comment
  // word, does not count.
  for (std::size_t i = w.size(); i > 2 && w[i - 1].starts_with("norvo-"); --i) {
    const auto eq = w[i - 1].find('=');
    // A word without "=" is passed over but does not end the run. emplace keeps the first entry it
    // gets, so of a repeated tag the one nearest the end of the line counts.
    if (eq != std::string_view::npos) tags.emplace(w[i - 1].substr(0, eq), w[i - 1].substr(eq + 1));
  }
  auto tag = [&](std::string_view name) {
    auto it = tags.find(name);
    return it == tags.end() ? std::string_view() : it->second;
  };
  // A missing tag reads as empty, the same as a tag with an empty value.
  if (tag("norvo-team") != team || tag("norvo-member").empty() || tag("norvo-device").empty() ||
      tag("norvo-kind") != kind)
    return "a member's line is tagged with its team, member, device and kind";
  return {};
}

// Checks the destination, then the team, then the lines in order, and stops at the first fault.
// The label is made after the destination check, so it has a host to name.
std::string hostKeysFault(const core::v1::HostKeys& m, const Start* start, const std::string& localUser) {
  if (auto fault = hostFault(m.destination(), start); !fault.empty()) return fault;
  const std::string label = hostLabel(m.destination(), localUser);
  // Tags are cut at blanks, so a team such as "a team" could never equal the team tag of a line.
  if (m.add_size() > 0 && (m.team().empty() || m.team().find_first_of(" \t\r\n") != std::string::npos))
    return fmt::format("a member's key on {} needs its team", label);
  // The list a line stands in fixes the kind its tag must name: a line tagged "listing" under add
  // is refused.
  for (const auto& [lines, kind] : {std::pair{&m.add(), "login"}, std::pair{&m.add_listing(), "listing"}}) {
    for (const std::string& line : *lines)
      if (auto fault = teamLineFault(line, m.team(), kind); !fault.empty())
        return fmt::format("adding a key on {}: {}", label, fault);
  }
  return {};
}

std::string forwardFault(const core::v1::StartForward& m, const Start* start) {
  if (start == nullptr) return kNotStarted;
  // The remote port must be 1 to 65535. The local port below may also be 0, and is refused only
  // above 65535.
  if (m.remote_port() == 0 || m.remote_port() > kMaxPort)
    return fmt::format("port {} is no port of the host", m.remote_port());
  if (m.local_port() > kMaxPort) return fmt::format("port {} is no port here", m.local_port());
  return hostFault(m.destination(), start);
}

std::string removeKeptFault(const core::v1::RemoveKept& m, const Start* start) {
  if (start == nullptr) return kNotStarted;
  // The id is checked before `here` is looked at, so a malformed one is refused for this device
  // and for a host alike.
  if (!keeper::validId(m.keeper_id())) return "no such shell";
  return m.here() ? "" : hostFault(m.destination(), start);
}

}  // namespace

std::string hostLabel(const Destination& d, const std::string& localUser) {
  std::string label = (d.user().empty() ? localUser : d.user()) + "@" + d.host();
  if (d.port() != 0 && d.port() != 22) label += fmt::format(":{}", d.port());
  return label;
}

// The order inside a case decides which fault is heard: a 15 pixel thumbnail without a host hears
// about its size.
std::string requestFault(const AppToCore& m, const Start* start, const std::string& localUser) {
  switch (m.kind_case()) {
    case AppToCore::kListKept: return m.list_kept().here() ? "" : hostFault(m.list_kept().destination(), start);
    case AppToCore::kRemoveKept: return removeKeptFault(m.remove_kept(), start);
    case AppToCore::kListSerialPorts: return hostFault(m.list_serial_ports().destination(), start);
    case AppToCore::kHostKeys: return hostKeysFault(m.host_keys(), start, localUser);
    case AppToCore::kRemoveKeys: return hostFault(m.remove_keys().destination(), start);
    case AppToCore::kStartForward: return forwardFault(m.start_forward(), start);
    case AppToCore::kUpload: return transferFault(m.upload().terminal_id(), m.upload().destination(), start);
    case AppToCore::kDownload: return transferFault(m.download().terminal_id(), m.download().destination(), start);
    case AppToCore::kFileOp: return fileOpFault(m.file_op(), start);
    case AppToCore::kListPlaces: return placeFault(m.list_places().destination(), start);
    case AppToCore::kMakeThumbnail: {
      const auto pixels = m.make_thumbnail().pixels();
      if (pixels < kMinThumbnail || pixels > kMaxThumbnail)
        return fmt::format("{} pixels is not a thumbnail's size", pixels);
      return placeFault(m.make_thumbnail().destination(), start);
    }
    case AppToCore::kReadFile: return placeFault(m.read_file().destination(), start);
    case AppToCore::kWriteFile:
      // 8 << 20 is 8388608 bytes; a text of exactly that size passes and one byte more is refused.
      // The shift back by 20 prints it as 8.
      if (m.write_file().data().size() > kMaxWrite)
        return fmt::format("the text is over {} MiB, more than the viewer saves", kMaxWrite >> 20);
      return placeFault(m.write_file().destination(), start);
    // Empty here means only that this function checks nothing for the kind, not that the request
    // can run.
    default: return {};
  }
}

std::optional<CoreToApp> answerWithError(const AppToCore& m, const std::string& error) {
  const Answered* answered = nullptr;
  for (const Answered& a : kAnswers)
    if (a.kind == m.kind_case()) answered = &a;
  if (answered == nullptr) return std::nullopt;

  // Request and answer name their id fields alike; the reflection copies
  // whichever of them the pair has.
  const auto* requestField = AppToCore::descriptor()->FindFieldByNumber(m.kind_case());
  const google::protobuf::Message& request = m.GetReflection()->GetMessage(m, requestField);
  CoreToApp out;
  // Taking the mutable message also selects it as the kind of `out`, so the answer has its kind
  // even if no field below is filled.
  google::protobuf::Message* answer =
      out.GetReflection()->MutableMessage(&out, CoreToApp::descriptor()->FindFieldByName(answered->answer));
  const auto* from = request.GetDescriptor();
  const auto* to = answer->GetDescriptor();
  const auto* reflect = answer->GetReflection();
  for (const char* id : {"request_id", "transfer_id", "forward_id"}) {
    const auto* source = from->FindFieldByName(id);
    const auto* target = to->FindFieldByName(id);
    if (source != nullptr && target != nullptr)
      reflect->SetUInt64(answer, target, request.GetReflection()->GetUInt64(request, source));
  }
  // Answers differ in what they can say: a field the answer's type lacks is passed over, so an
  // answer without "error" is sent without the text.
  if (const auto* field = to->FindFieldByName("error")) reflect->SetString(answer, field, error);
  if (const auto* field = to->FindFieldByName("state"))
    reflect->SetEnum(answer, field, field->enum_type()->FindValueByName("STATE_FAILED"));
  if (const auto* field = to->FindFieldByName("done")) reflect->SetBool(answer, field, true);
  // A request that could not run found no paths: one empty answer for each.
  if (m.has_find_remote_paths())
    for (int i = 0; i < m.find_remote_paths().paths_size(); ++i) out.mutable_remote_paths()->add_paths("");
  return out;
}

}  // namespace norvo::bus
