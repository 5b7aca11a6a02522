// Agent status records (OSC 7501) and the progress bar (OSC 9;4), folded
// into one Status: the record of the highest-ranked state wins, the newest
// among equals, and the bar speaks where the record gives no progress.
#include "engine/term/detail/osc.h"

#include <algorithm>
#include <map>
#include <vector>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

constexpr std::string_view kStatusCapabilities =
    "7501;?:states=working,blocked,done,error,idle,clear:kinds=permission,question,auth";

// The weight of each state in the fold; 0 for an unknown one.
int statusRank(std::string_view state) {
  if (state == "blocked") return 5;
  if (state == "error") return 4;
  if (state == "working") return 3;
  if (state == "done") return 2;
  if (state == "idle") return 1;
  return 0;
}

void changed(Emulator& e) {
  if (e.onStatus) e.onStatus();
}

// A base64 field of at most `limit` decoded bytes, cleaned; nullopt when
// it does not decode or is too long.
std::optional<std::string> recordText(std::string_view value, size_t limit) {
  auto decoded = decodeBase64(value);
  if (!decoded || decoded->size() > limit) return std::nullopt;
  return plainText(*decoded, limit);
}

// Removes the records for which `drop` holds; true when any went.
template <class F>
bool removeRecords(Emulator& e, F&& drop) {
  return std::erase_if(e.side.records, [&](const auto& kv) { return drop(kv.second); }) > 0;
}

void clearRecords(Emulator& e, std::string_view id) {
  const bool removed = removeRecords(e, [id](const AgentRecord& r) {
    if (id.empty()) return true;
    return r.id == id || (r.id.size() > id.size() && r.id.starts_with(id) && r.id[id.size()] == '/');
  });
  if (removed) changed(e);
}

using Items = std::map<std::string_view, std::string_view>;

// The "key=value" items of a record, separated by ":"; nullopt when any
// item has no "=" (so also for an empty argument). A later key wins.
std::optional<Items> recordItems(std::string_view arg) {
  Items kv;
  for (size_t start = 0;;) {
    const size_t colon = arg.find(':', start);
    const std::string_view item = arg.substr(start, colon - start);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    kv.insert_or_assign(item.substr(0, eq), item.substr(eq + 1));
    if (colon == std::string_view::npos) return kv;
    start = colon + 1;
  }
}

// Stores the record, pushing out the oldest past the limit.
void storeRecord(Emulator& e, AgentRecord r) {
  auto& records = e.side.records;
  r.seq = ++e.side.recordSeq;
  records.insert_or_assign(r.id, std::move(r));
  if (records.size() > kMaxRecords) {
    const auto oldest = std::min_element(records.begin(), records.end(),
                                         [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    records.erase(oldest);
  }
  changed(e);
}

}  // namespace

void osc7501(Emulator& e, std::string_view arg, bool bel) {
  if (arg.starts_with('?')) {
    oscReply(e, kStatusCapabilities, bel);
    return;
  }
  if (arg.size() > kMaxStatusOsc) return;
  const auto kv = recordItems(arg);
  if (!kv) return;  // one malformed item spoils the record
  auto value = [&kv](std::string_view key) -> std::optional<std::string_view> {
    const auto it = kv->find(key);
    return it == kv->end() ? std::nullopt : std::optional(it->second);
  };

  AgentRecord r;
  r.id = value("id").value_or("");
  r.state = value("state").value_or("");
  r.kind = value("kind").value_or("");
  r.app = plainText(value("app").value_or(""), kMaxRecordApp);
  if (r.state == "clear") {
    clearRecords(e, r.id);
    return;
  }
  if (statusRank(r.state) == 0) return;
  if (auto p = value("progress")) {
    const auto n = parseInteger(*p);
    if (!n || *n < 0 || *n > 100) return;
    r.progress = *n;
  }
  if (auto t = value("title")) {
    auto text = recordText(*t, kMaxRecordTitle);
    if (!text) return;
    r.title = std::move(*text);
  }
  if (auto m = value("msg")) {
    auto text = recordText(*m, kMaxRecordMsg);
    if (!text) return;
    r.msg = std::move(*text);
  }

  storeRecord(e, std::move(r));
}

void progressReport(Emulator& e, std::string_view rest) {
  const size_t semi = rest.find(';');
  const std::string_view stateText = rest.substr(0, semi);
  const std::string_view percentText = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  int64_t state = 0;
  if (!stateText.empty()) {
    const auto s = parseInteger(stateText);
    if (!s) return;
    state = *s;
  }
  if (state < 0 || state > 4) return;
  int64_t percent = -1;
  if (const auto p = parseInteger(percentText)) percent = std::clamp<int64_t>(*p, 0, 100);

  ProgressBar bar{static_cast<int>(state), 0};
  switch (state) {
    case 0:
      bar.percent = 0;
      break;
    case 1:
      bar.percent = percent;
      break;
    case 2:
    case 4:
      bar.percent = percent >= 0 ? percent : e.side.progress.percent;
      break;
    case 3:
      bar.percent = -1;
      break;
  }
  if (bar == e.side.progress) return;
  e.side.progress = bar;
  changed(e);
}

void endActive(Emulator& e) {
  if (removeRecords(e, [](const AgentRecord& r) { return r.state == "working" || r.state == "blocked"; })) changed(e);
}

Status foldStatus(const Emulator& e) {
  const AgentRecord* best = nullptr;
  for (const auto& [id, r] : e.side.records) {
    if (best == nullptr || statusRank(r.state) > statusRank(best->state) ||
        (statusRank(r.state) == statusRank(best->state) && r.seq > best->seq))
      best = &r;
  }
  Status s;
  if (best != nullptr) {
    s.state = best->state;
    s.kind = best->kind;
    s.app = best->app;
    s.title = best->title;
    s.message = best->msg;
    s.progress = best->progress;
  }
  if (s.progress < 0) {
    const ProgressBar& bar = e.side.progress;
    if (bar.state == 1 || bar.state == 2 || bar.state == 4) s.progress = bar.percent;
    if (bar.state == 3) s.indeterminate = true;
  }
  return s;
}

void statusSequences(const Emulator& e, std::string& out) {
  std::vector<const AgentRecord*> byAge;
  for (const auto& [id, r] : e.side.records) byAge.push_back(&r);
  std::sort(byAge.begin(), byAge.end(), [](const AgentRecord* a, const AgentRecord* b) { return a->seq < b->seq; });
  for (const AgentRecord* r : byAge) {
    out += "\x1b]7501;state=" + r->state;
    if (!r->id.empty()) out += ":id=" + r->id;
    if (!r->kind.empty()) out += ":kind=" + r->kind;
    if (!r->app.empty()) out += ":app=" + r->app;
    if (r->progress >= 0) out += ":progress=" + std::to_string(r->progress);
    if (!r->title.empty()) out += ":title=" + encodeBase64(r->title);
    if (!r->msg.empty()) out += ":msg=" + encodeBase64(r->msg);
    out += '\x07';
  }
  const ProgressBar& bar = e.side.progress;
  if (bar.state != 0) {
    // Error and paused without a percent take the bar's previous one, which
    // a fresh terminal holds as 0: an indeterminate bar first makes it none.
    if ((bar.state == 2 || bar.state == 4) && bar.percent < 0) out += "\x1b]9;4;3\x07";
    out += "\x1b]9;4;" + std::to_string(bar.state) + ";";
    if (bar.percent >= 0) out += std::to_string(bar.percent);
    out += '\x07';
  }
}

void Emulator::clearStatus() {
  if (side.records.empty() && side.progress == ProgressBar{}) return;
  side.records.clear();
  side.progress = ProgressBar{};
  if (onStatus) onStatus();
}

}  // namespace norvo::term::detail

namespace norvo::term {

Status Terminal::status() const { return detail::foldStatus(*emu_); }
void Terminal::endActive() { detail::endActive(*emu_); }

}  // namespace norvo::term
