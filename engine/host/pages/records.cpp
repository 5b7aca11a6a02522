// The JSON of requests, replies and envelopes, and the reader of a stream
// of JSON values.
#include "engine/host/pages/pages.h"

#include <fmt/format.h>

#include "base/base64.h"

namespace norvo::pages {
namespace {

using base::Json;

// Reads an optional key of one JSON type; a present key of another type fails.
template <class T>
base::Status take(const Json& j, const char* key, T& into) {
  // A missing key and an explicit null count alike: the field keeps the value it had, so a caller
  // sets its default first.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  bool fits = false;
  // A parsed -1 is a signed number and 1.0 a float, so neither fits a std::uint64_t.
  if constexpr (std::is_same_v<T, std::string>) fits = it->is_string();
  else if constexpr (std::is_same_v<T, std::uint64_t>) fits = it->is_number_unsigned();
  else fits = it->is_number_integer();
  if (!fits) return base::fail(fmt::format("{} is not a {}", key, std::is_same_v<T, std::string> ? "string" : "number"));
  into = it->template get<T>();
  return {};
}

// Called before the keys are read: find() on an array or a number finds nothing, so [1] would
// otherwise pass as a record with its fields at their defaults.
base::Status mustBeObject(const Json& j, const char* what) {
  if (!j.is_object()) return base::fail(fmt::format("{} is not an object", what));
  return {};
}

base::Result<Page> pageOf(const Json& j) {
  NORVO_TRY(mustBeObject(j, "the page"));
  Page p;
  NORVO_TRY(take(j, "port", p.port));
  NORVO_TRY(take(j, "path", p.path));
  NORVO_TRY(take(j, "title", p.title));
  NORVO_TRY(take(j, "host", p.host));
  return p;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Json toJson(const Request& r) {
  Json j = Json::object();
  j["keeper"] = r.keeper;
  j["command"] = r.command;
  base::setOmitEmpty(j, "port", r.port);
  // Parsed so that the arguments nest as a value, not as a quoted string. When the parse fails the
  // key is left out and the rest of the request still goes.
  if (!r.args.empty()) {
    // Carried as it came; text that is not JSON cannot go inside a value.
    auto args = base::parseJson(r.args, kRequestDepth);
    if (args) j["args"] = std::move(*args);
  }
  return j;
}

Json toJson(const Reply& r) {
  Json j = Json::object();
  base::setOmitEmpty(j, "error", r.error);
  base::setOmitEmpty(j, "text", r.text);
  // Raw bytes need not be UTF-8, which a JSON string must be.
  if (!r.image.empty()) j["image"] = base::encodeBase64(r.image);
  if (r.page) {
    Json p = Json::object();
    // Written even when it is 0, so a page is never an empty object.
    p["port"] = r.page->port;
    base::setOmitEmpty(p, "path", r.page->path);
    base::setOmitEmpty(p, "title", r.page->title);
    base::setOmitEmpty(p, "host", r.page->host);
    j["page"] = std::move(p);
  }
  return j;
}

Json toJson(const Envelope& e) {
  Json j = Json::object();
  base::setOmitEmpty(j, "id", e.id);
  if (e.request) j["request"] = toJson(*e.request);
  if (e.reply) j["reply"] = toJson(*e.reply);
  base::setOmitEmpty(j, "ready", e.ready);
  base::setOmitEmpty(j, "error", e.error);
  return j;
}

base::Result<Request> requestOf(const Json& j) {
  NORVO_TRY(mustBeObject(j, "the command"));
  Request r;
  NORVO_TRY(take(j, "keeper", r.keeper));
  NORVO_TRY(take(j, "command", r.command));
  NORVO_TRY(take(j, "port", r.port));
  // Turned back into JSON text whatever its type, the reverse of toJson; the spacing of the sender
  // is not kept.
  if (auto it = j.find("args"); it != j.end() && !it->is_null()) r.args = base::dumpLine(*it);
  return r;
}

base::Result<Reply> replyOf(const Json& j) {
  NORVO_TRY(mustBeObject(j, "the answer"));
  Reply r;
  NORVO_TRY(take(j, "error", r.error));
  NORVO_TRY(take(j, "text", r.text));
  std::string image;
  NORVO_TRY(take(j, "image", image));
  // An empty string means no image, the same as a missing key.
  if (!image.empty()) {
    auto bytes = base::decodeBase64(image);
    if (!bytes) return base::fail("image is not Base64");
    r.image = std::move(*bytes);
  }
  if (auto it = j.find("page"); it != j.end() && !it->is_null()) {
    NORVO_ASSIGN_OR_RETURN(r.page, pageOf(*it));
  }
  return r;
}

base::Result<Envelope> envelopeOf(const Json& j) {
  NORVO_TRY(mustBeObject(j, "the envelope"));
  Envelope e;
  NORVO_TRY(take(j, "id", e.id));
  NORVO_TRY(take(j, "ready", e.ready));
  NORVO_TRY(take(j, "error", e.error));
  // Presence is what counts: {"request":{}} gives a request with default fields, while null or no
  // key leaves it unset.
  if (auto it = j.find("request"); it != j.end() && !it->is_null()) {
    NORVO_ASSIGN_OR_RETURN(e.request, requestOf(*it));
  }
  if (auto it = j.find("reply"); it != j.end() && !it->is_null()) {
    NORVO_ASSIGN_OR_RETURN(e.reply, replyOf(*it));
  }
  return e;
}

std::string line(const Json& value) { return base::dumpLine(value) + "\n"; }

// Stops at the first value that fails; envelopes before it have already gone to fn.
base::Status eachEnvelope(ValueReader& reader, const std::function<void(Envelope)>& fn) {
  for (;;) {
    NORVO_ASSIGN_OR_RETURN(std::optional<Json> value, reader.next());
    if (!value) return {};
    NORVO_ASSIGN_OR_RETURN(Envelope envelope, envelopeOf(*value));
    fn(std::move(envelope));
  }
}

// ---- ValueReader ----

base::Result<std::optional<std::size_t>> ValueReader::scan(bool atEnd) {
  // Returns the length of the value at the front of the buffer, or nothing when more bytes are
  // needed. It only finds the end: {] gives 2, and the parser then refuses it.
  const std::size_t n = buffer_.size();
  std::size_t i = scanned_;
  if (i == 0) {
    const char c = buffer_[0];
    if (c != '{' && c != '[' && c != '"') {
      // A bare number or word ends at white space, a delimiter or the end.
      while (i < n && !isSpace(buffer_[i]) && std::string_view("{}[],:\"").find(buffer_[i]) == std::string_view::npos)
        ++i;
      // With "12 " this returns 2. A stray delimiter in front gives 1, so the parser refuses that
      // byte and the reader still moves on.
      if (i < n || atEnd) return i == 0 ? 1 : i;
      // "12" may yet become "123", so a bare value is scanned again from its start; a nonzero
      // offset would skip this branch.
      scanned_ = 0;
      return std::optional<std::size_t>();
    }
  }
  for (; i < n; ++i) {
    const char c = buffer_[i];
    if (inString_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') {
        inString_ = false;
        // At depth 0 the string is itself the whole value.
        if (depth_ == 0) return i + 1;
      }
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      // Refused here, before the rest arrives: a flood of brackets is never
      // kept, let alone parsed.
      if (++depth_ > depthLimit_) return base::fail(fmt::format("it nests deeper than {} levels", depthLimit_));
    } else if (c == '}' || c == ']') {
      // For {"a":[1]} the depth goes 1, 2, 1, 0 and the length is 9.
      if (--depth_ <= 0) return i + 1;
    }
  }
  // The next call resumes here with depth and string state kept, so a long value arriving in
  // pieces is not scanned over again.
  scanned_ = i;
  return std::optional<std::size_t>();
}

base::Result<std::optional<base::Json>> ValueReader::next() {
  if (broken_) return std::unexpected(*broken_);
  bool atEnd = false;
  for (;;) {
    // Leading white space belongs to no value.
    std::size_t skip = 0;
    if (scanned_ == 0) {
      while (skip < buffer_.size() && isSpace(buffer_[skip])) ++skip;
      buffer_.erase(0, skip);
    }
    // Buffered bytes are tried before any read, so values that came together are handed out one
    // per call.
    if (!buffer_.empty()) {
      auto scanned = scan(atEnd);
      if (!scanned) {
        // The rest of the refused value cannot be told from the start of another, so the error is
        // final and later calls repeat it.
        broken_ = scanned.error();
        buffer_.clear();
        return std::unexpected(*broken_);
      }
      if (const auto length = *scanned) {
        auto value = base::parseJson(std::string_view(buffer_).substr(0, *length), depthLimit_);
        // Removed before the parse result is checked: a value that does not parse is used up, and
        // the next call starts after it.
        buffer_.erase(0, *length);
        scanned_ = 0;
        depth_ = 0;
        inString_ = escaped_ = false;
        if (!value) return std::unexpected(value.error());
        return std::optional<base::Json>(std::move(*value));
      }
    }
    if (atEnd) {
      if (buffer_.empty()) return std::optional<base::Json>();
      return base::fail("the stream ended inside a value");
    }
    // Checked only while a value is incomplete and before each read, so the buffer can pass the
    // limit by up to one chunk.
    if (buffer_.size() > kMaxValue) return base::fail(fmt::format("a value is longer than {} bytes", kMaxValue));
    // Read straight into the buffer: most values are a few hundred bytes,
    // and a large block on the stack of each short-lived task costs it
    // fresh pages every time.
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    auto got = read_(buffer_.data() + had, kReadChunk);
    // Cut back even when the read failed, so after EAGAIN the partial value stands as it was and a
    // later call continues it.
    buffer_.resize(had + (got ? *got : 0));
    if (!got) return std::unexpected(got.error());
    // Goes round once more, since the end of the stream is what completes a bare value such as 12.
    if (*got == 0) atEnd = true;
  }
}

}  // namespace norvo::pages
