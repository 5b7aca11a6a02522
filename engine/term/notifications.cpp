// Desktop notifications: OSC 9 (a bare message), OSC 777 ("notify", title,
// body) and OSC 99 (keyed metadata, chunks, base64 payloads, identifiers
// and a capability query).
#include "engine/term/detail/osc.h"

#include <map>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/handlers.h"
#include "engine/term/detail/utf8.h"

namespace norvo::term::detail {
namespace {


// Takes decoded code points, not bytes. The controls in the list never reach it from plainText,
// which has dropped them by then.
bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Other characters are dropped rather than refused, so "a/b" and "ab" name the same pending note,
// and an identifier may end up empty. The result is echoed in the capability reply, where a ";", a
// ":" or a control byte would break the format.
std::string sanitizeNoteID(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '+' || c == '.';
    if (keep) out.push_back(c);
  }
  return out;
}

// The metadata of an OSC 99: "key=value" items separated by ":".
std::map<std::string_view, std::string_view> noteMetadata(std::string_view meta) {
  // Keys and values are views into meta, so the map must not outlive it. A repeated key keeps its
  // last value, and an item without "=" is skipped.
  std::map<std::string_view, std::string_view> kv;
  for (size_t start = 0;;) {
    const size_t colon = meta.find(':', start);
    const std::string_view item = meta.substr(start, colon - start);
    if (const size_t eq = item.find('='); eq != std::string_view::npos)
      kv.insert_or_assign(item.substr(0, eq), item.substr(eq + 1));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return kv;
}

// A missing key and an empty value look the same to the caller, so "p=" means the title just as no
// "p" does.
std::string_view valueOf(const std::map<std::string_view, std::string_view>& kv, std::string_view key) {
  const auto it = kv.find(key);
  return it == kv.end() ? std::string_view() : it->second;
}

}  // namespace

// The limit counts the characters kept, not bytes, and dropped ones use none of it. Trimming comes
// after the cut, so the result can be shorter than the limit even when more text followed.
std::string plainText(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < limit;) {
    const char32_t c = nextUtf8(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == kReplacement) continue;
    appendUtf8(out, c);
    ++kept;
  }
  // Trim white space at both ends, a character at a time.
  size_t begin = 0;
  while (begin < out.size()) {
    size_t i = begin;
    if (!isSpace(nextUtf8(out, i))) break;
    begin = i;
  }
  size_t end = out.size();
  while (end > begin) {
    // Step back over continuation bytes to the lead byte, since decoding only runs forwards. For
    // U+3000, stored as E3 80 80, start moves back two bytes from the last one.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    if (!isSpace(nextUtf8(out, i))) break;
    end = start;
  }
  return out.substr(begin, end - begin);
}

// Padded input is tried first, then the same text with every trailing "=" removed: "SGk==" fails
// the first try and decodes as "SGk" in the second.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (auto v = decodeBase64Strict(text, true)) return v;
  while (text.ends_with('=')) text.remove_suffix(1);
  return decodeBase64Strict(text, false);
}

void notify(Emulator& e, std::string_view title, std::string_view body) {
  const std::string t = plainText(title, kMaxNoteTitle);
  const std::string b = plainText(body, kMaxNoteBody);
  // Tested after cleaning, so a title of spaces with a body of controls does not reach the
  // callback.
  if (t.empty() && b.empty()) return;
  if (e.onNotify) e.onNotify(t, b);
}

void osc9(Emulator& e, std::string_view arg, bool) {
  const size_t semi = arg.find(';');
  const std::string_view head = arg.substr(0, semi);
  // An integer in the first field marks a numbered form; otherwise the whole argument is the
  // message, later ";" included.
  if (!parseInteger(head)) {
    notify(e, "", arg);
    return;
  }
  if (head == "4") progressReport(e, semi == std::string_view::npos ? std::string_view() : arg.substr(semi + 1));
  // Other numbered forms (such as iTerm2's) are not ours to act on.
}

void osc777(Emulator& e, std::string_view arg, bool) {
  const size_t semi = arg.find(';');
  if (semi == std::string_view::npos || arg.substr(0, semi) != "notify") return;
  const std::string_view rest = arg.substr(semi + 1);
  const size_t split = rest.find(';');
  if (split == std::string_view::npos)
    notify(e, "", rest);
  else
    notify(e, rest.substr(0, split), rest.substr(split + 1));
}

void osc99(Emulator& e, std::string_view arg, bool bel) {
  const size_t semi = arg.find(';');
  const auto kv = noteMetadata(arg.substr(0, semi));
  std::string payload(semi == std::string_view::npos ? std::string_view() : arg.substr(semi + 1));
  const std::string id = sanitizeNoteID(valueOf(kv, "i"));
  std::string_view kind = valueOf(kv, "p");
  if (kind.empty()) kind = "title";

  // A query is answered before the pending notes are looked at, so it takes no place among them.
  if (kind == "?") {
    oscReply(e, "99;i=" + id + ":p=?;a=focus:o=always:p=title,body", bel);
    return;
  }
  if (kind != "title" && kind != "body") return;  // icons, buttons, closing: not shown here
  if (valueOf(kv, "e") == "1") {
    // Decoding comes before the lookup, so a bad first chunk creates no entry.
    auto decoded = decodeBase64(payload);
    if (!decoded) return;
    payload = std::move(*decoded);
  }

  auto& pending = e.side.pendingNotes;
  auto it = pending.find(id);
  if (it == pending.end()) {
    // The limit stops new identifiers only; notes already begun can still grow and finish. A note
    // sent in one piece needs a free place too, if only for this call.
    if (pending.size() >= kMaxPending) return;
    it = pending.emplace(id, PendingNote{}).first;
  }
  PendingNote& note = it->second;
  // A chunk that does not fit is left out whole, but its "d" still counts, so it can end the note.
  if (note.title.size() + note.body.size() + payload.size() <= kMaxNoteText)
    (kind == "title" ? note.title : note.body) += payload;
  if (valueOf(kv, "d") == "0") return;  // more chunks follow

  // Moved out first, because erasing destroys the entry that note refers to. The entry is gone
  // before the callback runs.
  const PendingNote done = std::move(note);
  pending.erase(it);
  notify(e, done.title, done.body);
}

}  // namespace norvo::term::detail
