/*
 * Turns finished shell commands into records, keeps them in memory oldest first and stores them as
 * JSON through a HeldStore. The constructor loads, sorts and prunes; after that record() appends,
 * prunes, notifies observers and schedules a save, and both the timer and direct callers end in
 * save(). Pruning cuts only from the front, so it depends on the order by time. Decoding is all or
 * nothing: one bad record makes the whole file count as unreadable.
 */
#include "attention/command_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/app_folders.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"
#include "session/start_message.h"

namespace norvo::attention {

namespace {

// 2001-01-01 00:00:00 UTC, in seconds since 1970.
constexpr double kReferenceEpoch = 978'307'200.0;

// The result points into `text` and lives no longer than it. For "  ls -l\n" the first kept index
// is 2 and the last is 6, which gives 5 characters. Once the first search has found something, the
// last one cannot fail.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// An absent key, a null and a number all fail; an empty string passes.
base::Result<std::string> requiredText(const base::Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::unexpected(base::Error(std::string("no text \"") + key + "\""));
  return it->get<std::string>();
}

base::Result<hosts::Uuid> uuidOf(const base::Json& value, const char* key) {
  auto id = value.is_string() ? hosts::Uuid::parse(value.get<std::string>()) : std::nullopt;
  if (!id) return std::unexpected(base::Error(std::string("\"") + key + "\" is no identifier"));
  return *id;
}

// A present, non-null key.
const base::Json* optionalValue(const base::Json& json, const char* key) {
  // The pointer leads into `json`, so it holds only while that object lives unchanged.
  const auto it = json.find(key);
  return it == json.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

double referenceSeconds(HistoryTime at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceEpoch;
}

HistoryTime fromReferenceSeconds(double seconds) {
  // The shift to 1970 is done in floating point; the cast then drops what is finer than the
  // clock's tick.
  return HistoryTime(std::chrono::duration_cast<HistoryClock::duration>(
      std::chrono::duration<double>(seconds + kReferenceEpoch)));
}

base::Json recordJson(const CommandRecord& record) {
  base::Json json = {
      {"id", record.id.text()},           {"command", record.command},
      {"finished", referenceSeconds(record.finished)}, {"host", record.host},
      {"folder", record.folder},          {"pane", record.pane},
  };
  // Absent stays absent: a command without an exit status is not a success.
  if (record.exitCode) json["exitCode"] = *record.exitCode;
  if (record.durationMs) json["durationMs"] = *record.durationMs;
  if (record.hostID) json["hostID"] = record.hostID->text();
  return json;
}

base::Result<CommandRecord> recordFromJson(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(base::Error("a record is no object"));
  CommandRecord record;
  const auto id = json.find("id");
  if (id == json.end()) return std::unexpected(base::Error("no \"id\""));
  auto parsedID = uuidOf(*id, "id");
  if (!parsedID) return std::unexpected(parsedID.error());
  record.id = *parsedID;
  // Each key is paired with the address of its field, so the four required texts share one check
  // and one error path.
  for (auto [key, field] : {std::pair{"command", &record.command}, std::pair{"host", &record.host},
                            std::pair{"folder", &record.folder}, std::pair{"pane", &record.pane}}) {
    auto text = requiredText(json, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  const auto finished = json.find("finished");
  // The type is tested before the value is taken, and infinities and NaN are refused because they
  // cannot be converted to a clock time.
  if (finished == json.end() || !finished->is_number() || !std::isfinite(finished->get<double>()))
    return std::unexpected(base::Error("no time \"finished\""));
  record.finished = fromReferenceSeconds(finished->get<double>());
  if (const auto* code = optionalValue(json, "exitCode")) {
    // The range is checked in 64 bits before narrowing. Otherwise 4294967296 would turn into 0 and
    // read as a success.
    if (!code->is_number_integer() || code->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        code->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(base::Error("\"exitCode\" is no 32-bit integer"));
    record.exitCode = static_cast<std::int32_t>(code->get<std::int64_t>());
  }
  if (const auto* ms = optionalValue(json, "durationMs")) {
    if (!ms->is_number_unsigned()) return std::unexpected(base::Error("\"durationMs\" is no unsigned integer"));
    record.durationMs = ms->get<std::uint64_t>();
  }
  if (const auto* hostID = optionalValue(json, "hostID")) {
    auto parsed = uuidOf(*hostID, "hostID");
    if (!parsed) return std::unexpected(parsed.error());
    record.hostID = *parsed;
  }
  return record;
}

std::string encodeHistory(const std::vector<CommandRecord>& records) {
  base::Json array = base::Json::array();
  for (const auto& record : records) array.push_back(recordJson(record));
  return array.dump();
}

base::Result<std::vector<CommandRecord>> decodeHistory(std::string_view bytes) {
  auto json = base::parseJson(bytes);
  if (!json) return std::unexpected(json.error());
  if (!json->is_array()) return std::unexpected(base::Error("the history is no list"));
  std::vector<CommandRecord> records;
  records.reserve(json->size());
  for (std::size_t i = 0; i < json->size(); ++i) {
    auto record = recordFromJson((*json)[i]);
    // Numbered from one for the reader: a failure at index 1 is reported as "record 2".
    if (!record) return std::unexpected(base::Error("record " + std::to_string(i + 1), record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

CommandHistory::CommandHistory(std::string path, Options options)
    : options_(std::move(options)), file_(std::move(path), base::HeldStore::Policy::kCopyAsideAndGoOn) {
  if (options_.home.empty()) options_.home = platform::homeFolder();
  std::vector<CommandRecord> loaded;
  // The callback's error is what tells the store that the bytes are unreadable, so a file of valid
  // JSON with a wrong record is also set aside.
  const auto outcome = file_.load([&](std::string_view bytes) -> base::Status {
    auto decoded = decodeHistory(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    loaded = std::move(*decoded);
    return {};
  });
  if (outcome == base::HeldStore::Outcome::kCopiedAside) {
    log("Norvo: the command history could not be read (" + file_.reason() + "); its bytes are kept in " +
        file_.copyPath());
    base::tellSetAside(file_.report("Your command history could not be read", "the app started a new history"));
  } else if (outcome == base::HeldStore::Outcome::kHeld) {
    log("Norvo: the command history could not be read (" + file_.reason() +
        ") nor copied aside; it will not be saved this run");
    base::tellSetAside(file_.report("Your command history could not be read",
                                    "the commands of this run are kept until the app quits and the file is not written"));
  }
  if (outcome != base::HeldStore::Outcome::kRead) loaded.clear();
  // Must come before pruning, which stops at the first record that is young enough. The stable
  // sort leaves records with equal times in the file's order.
  std::stable_sort(loaded.begin(), loaded.end(),
                   [](const CommandRecord& a, const CommandRecord& b) { return a.finished < b.finished; });
  records_ = prune(std::move(loaded));
}

// An equal list notifies nobody. The new list is taken as it is, neither sorted nor pruned, so the
// caller has to pass it oldest first.
void CommandHistory::setRecords(std::vector<CommandRecord> records) {
  if (records == records_) return;
  records_ = std::move(records);
  notify();
}

void CommandHistory::record(const tv1::TerminalCommandFinished& finished, const session::TerminalHandle& terminal,
                            std::string host, std::optional<hosts::Uuid> hostID) {
  const std::string_view command = trimmed(finished.command());
  if (command.empty()) return;
  // The folder in the terminal's info wins; the handle's own is the fallback when that is empty.
  const std::string& folder = terminal.info().directory().empty() ? terminal.directory() : terminal.info().directory();
  CommandRecord record;
  record.id = hosts::Uuid::random();
  record.command = std::string(command);
  if (finished.has_exit_code()) record.exitCode = finished.exit_code();
  if (finished.has_duration_ms()) record.durationMs = finished.duration_ms();
  record.finished = options_.now();
  record.host = std::move(host);
  record.hostID = hostID;
  // A remote folder is shortened against the remote home: with "/srv/bob" as home, "/srv/bob/src"
  // becomes "~/src", while a path below the local home stays in full.
  record.folder = session::tildePath(folder, terminal.isRemote() ? terminal.hostHome() : options_.home);
  record.pane = paneKey(terminal);
  records_.push_back(std::move(record));
  records_ = prune(std::move(records_));  // moved through, never copied
  notify();
  scheduleSave();
}

void CommandHistory::scheduleSave() {
  // Replacing the token drops its only lasting owner, so a callback posted earlier finds its weak
  // pointer expired and does nothing. Since the token is a member, this also keeps the callback
  // from using a destroyed history. Without a queue the save stays pending until someone calls
  // save().
  pendingSave_ = std::make_shared<int>(0);
  if (!options_.queue) return;
  std::weak_ptr<int> token = pendingSave_;
  options_.queue->postAfter(kSaveDelay, [this, token] {
    // Expired when a newer schedule, a save or the history's end came first.
    if (token.lock()) save();
  });
}

void CommandHistory::save() {
  // Dropped before writing, so that a timer still in the queue does not write a second time. A
  // failed write leaves the records in memory, and the next record schedules another attempt.
  pendingSave_.reset();
  if (auto saved = file_.save(encodeHistory(records_)); !saved) {
    log("Norvo: the command history could not be saved: " + saved.error().text());
  }
}

std::vector<CommandRecord> CommandHistory::recordsInPaneOf(const session::TerminalHandle& terminal) const {
  const std::string key = paneKey(terminal);
  std::vector<CommandRecord> mine;
  // The list runs oldest first, so walking it backwards gives newest first without sorting.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->pane == key) mine.push_back(*it);
  }
  return mine;
}

std::size_t CommandHistory::dropCount(const std::vector<CommandRecord>& records) const {
  const HistoryTime cutoff = options_.now() - kKeepFor;
  const auto firstKept = std::find_if(records.begin(), records.end(),
                                      [&](const CommandRecord& r) { return r.finished >= cutoff; });
  const std::size_t old = static_cast<std::size_t>(firstKept - records.begin());
  const std::size_t over = records.size() > kMaxRecords ? records.size() - kMaxRecords : 0;
  // Both counts start at the front and overlap, so the larger one covers both. With 10,005 records
  // of which 3 are too old, 5 go; with 8 too old, 8 go. A record exactly at the cutoff stays, and
  // if none is young enough the whole list goes.
  return std::max(old, over);
}

std::vector<CommandRecord> CommandHistory::prune(std::vector<CommandRecord> records) const {
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropCount(records)));
  return records;
}

std::string CommandHistory::paneKey(const session::TerminalHandle& terminal) {
  // The prefix marks a key made from the terminal's number: terminal 7 without a keeper identifier
  // gets "t7".
  if (!terminal.keeperID().empty()) return terminal.keeperID();
  return "t" + std::to_string(terminal.id());
}

void CommandHistory::log(const std::string& line) const {
  platform::systemLog(platform::SystemLogLevel::error, platform::kAppIdentifier, kLogCategory, line);
}

}  // namespace norvo::attention
