#include "sync/clouddb/zone_changes_reader.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/detail/wire_values.h"
#include "sync/clouddb/wire.h"

namespace norvo::clouddb::wire {

namespace {

using detail::RecordAccess;

// ---- the position, by the text's nesting alone ------------------------------

// Whether the quote at `at` is escaped: an odd run of backslashes before it.
bool escapedQuote(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && text[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The index just past the string that opens at `at`, or npos when it does
// not end.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1;;) {
    const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
    if (quote == nullptr) return std::string_view::npos;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    if (!escapedQuote(text, q)) return q + 1;
    i = q + 1;
  }
}

// The index of the quote that opens the string closing at `close`, or npos.
std::size_t stringStart(std::string_view text, std::size_t close) {
  for (std::size_t i = close; i > 0;) {
    const void* quote = ::memrchr(text.data(), '"', i);
    if (quote == nullptr) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    if (!escapedQuote(text, i)) return i;
  }
  return std::string_view::npos;
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// ---- one JSON value built from reader events --------------------------------

// The rare parts of a page (a share, a deletion) are built as trees and
// read by the tree readers, which keeps their rules in one place.
class TreeBuilder {
 public:
  void start() {
    root_ = Json();
    stack_.clear();
  }
  // False for a member named twice.
  bool value(Json v) {
    Json* slot = place();
    if (slot == nullptr) return false;
    *slot = std::move(v);
    return true;
  }
  bool open(bool object) {
    Json* slot = place();
    if (slot == nullptr) return false;
    *slot = object ? Json::object() : Json::array();
    stack_.push_back(slot);
    return true;
  }
  void key(const std::string& name) { key_ = name; }
  void close() { stack_.pop_back(); }
  bool whole() const { return stack_.empty(); }
  const Json& tree() const { return root_; }

 private:
  Json* place() {
    if (stack_.empty()) return &root_;
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    if (parent.contains(key_)) return nullptr;
    return &parent[key_];
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// ---- the page's reader --------------------------------------------------

// Where the reader is: each open object or array of the page is a frame.
enum class At : std::uint8_t {
  top,       // before the page
  page,      // the page's object
  modified,  // its records
  record,    // one record
  zone,      // a record's zone
  system,    // a record's bookkeeping
  changed,   // the keys a record's sender changed
  fields,    // a record's fields
  value,     // one field: {kind: value}
  list,      // a list field's texts
  asset,     // an asset field's address
  deleted,   // the page's deletions
  tree,      // a share or a deletion, built whole
  ignored,   // a member this reader has no use for
};

// The members the reader knows, each a bit of its object's frame.
enum class Member : std::uint8_t {
  none,
  unknown,
  modified,
  deleted,
  token,
  more,
  type,
  name,
  zone,
  fields,
  system,
  share,
  changed,
  owner,
  tag,
  creator,
  modifier,
  created,
  modifiedAt,
  hash,
  size,
  value,  // what a field's key or a field's kind names
};

struct Frame {
  At at;
  Member next = Member::none;  // the member whose value comes next
  std::uint32_t seen = 0;      // the members met so far
};

std::uint32_t bit(Member m) { return std::uint32_t{1} << static_cast<unsigned>(m); }

// The members each kind of object names; any other is ignored (or, in an
// asset's address, refused).
struct MemberName {
  At at;
  std::string_view name;
  Member member;
};
constexpr MemberName kMemberNames[] = {
    {At::page, "modified", Member::modified},  {At::page, "deleted", Member::deleted},
    {At::page, "token", Member::token},        {At::page, "more", Member::more},
    {At::record, "type", Member::type},        {At::record, "name", Member::name},
    {At::record, "zone", Member::zone},        {At::record, "fields", Member::fields},
    {At::record, "system", Member::system},    {At::record, "share", Member::share},
    {At::record, "changed", Member::changed},  {At::zone, "name", Member::name},
    {At::zone, "owner", Member::owner},        {At::system, "tag", Member::tag},
    {At::system, "creator", Member::creator},  {At::system, "modifier", Member::modifier},
    {At::system, "created", Member::created},  {At::system, "modified", Member::modifiedAt},
    {At::asset, "hash", Member::hash},         {At::asset, "size", Member::size},
};

Member memberOf(At at, std::string_view key) {
  for (const MemberName& m : kMemberNames)
    if (m.at == at && m.name == key) return m.member;
  return Member::unknown;
}

// One scalar as the reader's events give it. Its text is the lexer's own
// buffer, which the reader copies rather than takes: taken, the buffer
// would grow again, character by character, for every string of the page.
struct Scalar {
  enum class Kind { null, boolean, integer, unsignedInteger, floating, text } kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double floating = 0;
  const std::string* text = nullptr;

  // A 64-bit integer, as the tree readers take one.
  std::optional<std::int64_t> int64() const {
    if (kind == Kind::integer) return integer;
    if (kind == Kind::unsignedInteger && unsignedInteger <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(unsignedInteger);
    return std::nullopt;
  }
  // A double field's value: any number, or the texts of the non-finite ones.
  std::optional<double> number() const {
    switch (kind) {
      case Kind::integer: return static_cast<double>(integer);
      case Kind::unsignedInteger: return static_cast<double>(unsignedInteger);
      case Kind::floating: return floating;
      case Kind::text: return detail::nonFiniteFromText(*text);
      default: return std::nullopt;
    }
  }
  Json json() const {
    switch (kind) {
      case Kind::null: return nullptr;
      case Kind::boolean: return boolean;
      case Kind::integer: return integer;
      case Kind::unsignedInteger: return unsignedInteger;
      case Kind::floating: return floating;
      case Kind::text: return *text;
    }
    return nullptr;
  }
};

// The SAX handler: nlohmann's parser calls it for every token and stops at
// the first false, which is how every refusal ends the read.
class PageReader {
 public:
  using string_t = std::string;
  using binary_t = Json::binary_t;

  PageReader(const ZoneID& zone, const std::filesystem::path& assetFolder) : zone_(zone), assetFolder_(assetFolder) {}

  bool null() { return scalar({Scalar::Kind::null}); }
  bool boolean(bool b) { return scalar({Scalar::Kind::boolean, b}); }
  bool number_integer(std::int64_t i) { return scalar({Scalar::Kind::integer, false, i}); }
  bool number_unsigned(std::uint64_t u) { return scalar({Scalar::Kind::unsignedInteger, false, 0, u}); }
  bool number_float(double d, const std::string&) { return scalar({Scalar::Kind::floating, false, 0, 0, d}); }
  bool string(std::string& s) { return scalar({Scalar::Kind::text, false, 0, 0, 0, &s}); }
  bool binary(binary_t&) { return fail("a value"); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) { return member(name); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (!error_) error_ = CloudError(CloudErrorCode::invalidArguments, "the page is not JSON");
    return false;
  }

  CloudResult<ZoneChanges> result() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(page_);
  }

 private:
  bool fail(std::string what) {
    error_ = badValue(std::move(what));
    return false;
  }
  bool refuse(const std::string& problem) {
    error_ = CloudError(CloudErrorCode::invalidArguments, problem);
    return false;
  }
  Frame& top() { return frames_.back(); }
  bool push(At at) {
    frames_.push_back(Frame{at});
    return true;
  }

  bool member(std::string& name) {
    Frame& f = top();
    switch (f.at) {
      case At::tree:
        tree_.key(name);
        return true;
      case At::ignored: return true;
      case At::fields:
        if (std::string problem = nameProblem("a field's key", name); !problem.empty()) return refuse(problem);
        if (record_.fields.contains(name)) return fail("a field named twice");
        fieldKey_ = name;
        f.next = Member::value;
        return true;
      case At::value:
        // One member only: a second is a second kind, or the kind again.
        if (f.seen != 0) return fail(fmt::format("the field \"{}\"", fieldKey_));
        f.seen = 1;
        kind_ = name;
        f.next = Member::value;
        return true;
      default: break;
    }
    const Member m = memberOf(f.at, name);
    if (m == Member::unknown) {
      // An asset's address has exactly its two members.
      if (f.at == At::asset) return fail(fmt::format("the field \"{}\"", fieldKey_));
      f.next = m;
      return true;
    }
    if ((f.seen & bit(m)) != 0) return fail(fmt::format("the member \"{}\" named twice", name));
    f.seen |= bit(m);
    f.next = m;
    return true;
  }

  bool scalar(const Scalar& v) {
    Frame& f = top();
    const Member m = std::exchange(f.next, Member::none);
    switch (f.at) {
      case At::top: return fail("a page");
      case At::page: return pageScalar(m, v);
      case At::modified: return fail("a record");
      case At::deleted: return fail("a deletion");
      case At::record: return recordScalar(m, v);
      case At::zone: return zoneScalar(m, v);
      case At::system: return systemScalar(m, v);
      case At::changed:
        if (v.kind != Scalar::Kind::text) return fail("a record's changed keys");
        record_.changed.insert(*v.text);
        return true;
      case At::fields: return fail(fmt::format("the field \"{}\"", fieldKey_));
      case At::value: return valueScalar(v);
      case At::list:
        if (v.kind != Scalar::Kind::text) return fail(fmt::format("the field \"{}\"", fieldKey_));
        list_.push_back(*v.text);
        return true;
      case At::asset: return assetScalar(m, v);
      // A tree's root is an object, open until its own end.
      case At::tree: return tree_.value(v.json()) || fail("a member named twice");
      case At::ignored: return true;
    }
    return true;
  }

  bool pageScalar(Member m, const Scalar& v) {
    switch (m) {
      case Member::token:
        if (v.kind != Scalar::Kind::text) return fail("the page's token");
        page_.token = ChangeToken{*v.text};
        return true;
      case Member::more:
        if (v.kind != Scalar::Kind::boolean) return fail("the page's \"more\"");
        page_.moreComing = v.boolean;
        return true;
      case Member::unknown: return true;
      default: return fail("the page's records");
    }
  }

  bool recordScalar(Member m, const Scalar& v) {
    switch (m) {
      case Member::type:
      case Member::name: {
        const char* what = m == Member::type ? "a record's type" : "a record's name";
        if (v.kind != Scalar::Kind::text) return fail(what);
        if (std::string problem = nameProblem(what, *v.text); !problem.empty()) return refuse(problem);
        (m == Member::type ? record_.type : record_.name) = *v.text;
        return true;
      }
      // No bookkeeping and no share may be written as null.
      case Member::system:
      case Member::share:
        return v.kind == Scalar::Kind::null || fail(m == Member::system ? "a record's system fields" : "a share");
      case Member::unknown: return true;
      default: return fail("a record");
    }
  }

  bool zoneScalar(Member m, const Scalar& v) {
    if (m == Member::unknown) return true;
    const char* what = m == Member::name ? "a zone's name" : "a zone's owner";
    if (v.kind != Scalar::Kind::text) return fail(what);
    if (std::string problem = nameProblem(what, *v.text); !problem.empty()) return refuse(problem);
    (m == Member::name ? record_.zone.name : record_.zone.owner) = *v.text;
    return true;
  }

  bool systemScalar(Member m, const Scalar& v) {
    SystemFields& s = record_.system;
    switch (m) {
      case Member::tag:
      case Member::creator:
      case Member::modifier:
        if (v.kind != Scalar::Kind::text) return fail("a record's system fields");
        (m == Member::tag ? s.changeTag : m == Member::creator ? s.creator : s.lastModifier) = *v.text;
        return true;
      case Member::created:
      case Member::modifiedAt: {
        const auto ms = v.int64();
        if (!ms) return fail("a record's system fields");
        (m == Member::created ? s.created : s.modified) = Date(std::chrono::milliseconds(*ms));
        return true;
      }
      default: return true;
    }
  }

  bool valueScalar(const Scalar& v) {
    auto bad = [&] { return fail(fmt::format("the field \"{}\"", fieldKey_)); };
    if (kind_.size() != 1) return bad();
    switch (kind_[0]) {
      case 's':
        if (v.kind != Scalar::Kind::text) return bad();
        value_ = FieldValue{*v.text};
        return true;
      case 'i':
        if (auto i = v.int64()) {
          value_ = FieldValue{*i};
          return true;
        }
        return bad();
      case 'd':
      case 't':
        if (auto d = v.number()) {
          value_ = kind_[0] == 'd' ? FieldValue{*d} : FieldValue{FieldDate{*d}};
          return true;
        }
        return bad();
      case 'b':
        if (v.kind != Scalar::Kind::boolean) return bad();
        value_ = FieldValue{v.boolean};
        return true;
      case 'x': {
        if (v.kind != Scalar::Kind::text) return bad();
        auto bytes = base::decodeBase64(*v.text);
        if (!bytes) return bad();
        value_ = FieldValue{Bytes(bytes->begin(), bytes->end())};
        return true;
      }
      default: return bad();
    }
  }

  bool assetScalar(Member m, const Scalar& v) {
    auto bad = [&] { return fail(fmt::format("the field \"{}\"", fieldKey_)); };
    if (m == Member::hash) {
      // Only a checked hash ever becomes part of a path.
      if (v.kind != Scalar::Kind::text || !isAssetHash(*v.text)) return bad();
      hash_ = *v.text;
      return true;
    }
    const auto size = v.int64();
    return (size && *size >= 0) || bad();
  }

  bool open(bool object) {
    Frame& f = top();
    const Member m = std::exchange(f.next, Member::none);
    switch (f.at) {
      case At::top: return object ? push(At::page) : fail("a page");
      case At::page:
        if (m == Member::unknown) return push(At::ignored);
        if (object || (m != Member::modified && m != Member::deleted)) return fail("the page's records");
        return push(m == Member::modified ? At::modified : At::deleted);
      case At::modified:
        if (!object) return fail("a record");
        record_ = Building{};
        return push(At::record);
      case At::deleted:
        if (!object) return fail("a deletion");
        return startTree(Member::deleted);
      case At::record: return openInRecord(m, object);
      case At::zone:
      case At::system:
        return m == Member::unknown ? push(At::ignored) : fail(f.at == At::zone ? "a zone" : "a record's system fields");
      case At::fields:
        if (!object) return fail(fmt::format("the field \"{}\"", fieldKey_));
        value_.reset();
        return push(At::value);
      case At::value:
        if (kind_ == "l" && !object) {
          list_.clear();
          return push(At::list);
        }
        if (kind_ == "a" && object) {
          hash_.clear();
          return push(At::asset);
        }
        return fail(fmt::format("the field \"{}\"", fieldKey_));
      case At::list:
      case At::asset: return fail(fmt::format("the field \"{}\"", fieldKey_));
      case At::changed: return fail("a record's changed keys");
      case At::tree: return tree_.open(object) || fail("a member named twice");
      case At::ignored: return push(At::ignored);
    }
    return true;
  }

  bool openInRecord(Member m, bool object) {
    switch (m) {
      case Member::zone: return object ? push(At::zone) : fail("a zone");
      case Member::fields: return object ? push(At::fields) : fail("a record's fields");
      case Member::system: return object ? push(At::system) : fail("a record's system fields");
      case Member::share: return object ? startTree(Member::share) : fail("a share");
      case Member::changed: return !object ? push(At::changed) : fail("a record's changed keys");
      case Member::unknown: return push(At::ignored);
      default: return fail("a record");
    }
  }

  bool startTree(Member what) {
    treeFor_ = what;
    tree_.start();
    tree_.open(true);
    return push(At::tree);
  }

  bool close() {
    const Frame f = frames_.back();
    if (f.at == At::tree) {
      tree_.close();
      if (!tree_.whole()) return true;
      frames_.pop_back();
      return treeDone();
    }
    frames_.pop_back();
    auto has = [&](std::initializer_list<Member> members) {
      for (Member m : members)
        if ((f.seen & bit(m)) == 0) return false;
      return true;
    };
    switch (f.at) {
      case At::page:
        return has({Member::modified, Member::deleted, Member::token, Member::more}) || fail("the page's members");
      case At::record: return recordDone(f);
      case At::zone: return has({Member::name, Member::owner}) || fail("a zone");
      case At::system:
        if (!has({Member::tag, Member::creator, Member::modifier, Member::created, Member::modifiedAt}))
          return fail("a record's system fields");
        record_.hasSystem = true;
        return true;
      case At::value:
        if (f.seen == 0 || !value_) return fail(fmt::format("the field \"{}\"", fieldKey_));
        record_.fields.emplace(std::move(fieldKey_), std::move(*value_));
        return true;
      case At::list:
        value_ = FieldValue{std::move(list_)};
        list_ = {};
        return true;
      case At::asset:
        if (!has({Member::hash, Member::size})) return fail(fmt::format("the field \"{}\"", fieldKey_));
        value_ = FieldValue{Asset{assetFolder_ / hash_}};
        return true;
      default: return true;
    }
  }

  bool recordDone(const Frame& f) {
    const auto needed = {Member::type, Member::name, Member::zone, Member::fields};
    for (Member m : needed)
      if ((f.seen & bit(m)) == 0) return fail("a record");
    Building& b = record_;
    Record r(std::move(b.type), RecordID{std::move(b.name), std::move(b.zone)});
    if (b.hasSystem) RecordAccess::setSystem(r, std::move(b.system));
    if (b.share) RecordAccess::setShare(r, std::move(*b.share));
    if (b.changed.empty()) {
      RecordAccess::fields(r) = std::move(b.fields);
    } else {
      // The sender's changes count as the caller's, as a save sends them.
      for (auto& [key, value] : b.fields)
        if (!b.changed.contains(key)) RecordAccess::setStored(r, key, std::move(value));
      for (const std::string& key : b.changed) {
        auto it = b.fields.find(key);
        r.set(key, it == b.fields.end() ? std::nullopt : std::optional<FieldValue>(std::move(it->second)));
      }
    }
    page_.modifications.push_back(std::move(r));
    return true;
  }

  bool treeDone() {
    const Json& j = tree_.tree();
    if (treeFor_ == Member::share) {
      auto share = shareFromJson(j);
      if (!share) return fail("a share");
      record_.share = std::move(*share);
      return true;
    }
    auto id = j.contains("id") ? recordIDFromJson(j.at("id")) : std::unexpected(badValue("a deletion"));
    const std::string* type = textField(j, "type");
    if (!id || !type) return fail("a deletion");
    page_.deletions.push_back({RecordID{std::move(id->name), zone_}, *type});
    return true;
  }

  // The record being read.
  struct Building {
    std::string type, name;
    ZoneID zone;
    std::map<std::string, FieldValue> fields;
    SystemFields system;
    bool hasSystem = false;
    std::optional<Share> share;
    std::set<std::string> changed;
  };

  const ZoneID& zone_;
  const std::filesystem::path& assetFolder_;
  std::vector<Frame> frames_{Frame{At::top}};
  ZoneChanges page_;
  Building record_;
  std::string fieldKey_;  // the field being read
  std::string kind_;      // its kind
  std::optional<FieldValue> value_;
  TextList list_;
  std::string hash_;
  TreeBuilder tree_;
  Member treeFor_ = Member::none;
  std::optional<CloudError> error_;
};

}  // namespace

std::optional<FeedPosition> pagePosition(std::string_view text) {
  std::optional<std::string_view> token;
  std::optional<bool> more;
  // Read from the end, where the service writes the two: inside a string
  // every quote is escaped, so the first quote found back from a string's
  // end that is not escaped opens it.
  int depth = 0;
  for (std::size_t i = text.size(); i > 0 && !(token && more);) {
    const char c = text[--i];
    if (c == '}' || c == ']') {
      ++depth;
    } else if (c == '{' || c == '[') {
      if (--depth <= 0) break;
    } else if (c == '"') {
      const std::size_t close = i;
      const std::size_t open = stringStart(text, close);
      if (open == std::string_view::npos) return std::nullopt;
      i = open;
      if (depth != 1) continue;
      // A member's name is followed by its colon and its value.
      std::size_t at = skipSpace(text, close + 1);
      if (at == text.size() || text[at] != ':') continue;
      at = skipSpace(text, at + 1);
      const std::string_view name = text.substr(open + 1, close - open - 1);
      const std::string_view rest = text.substr(at);
      if (name == "token" && rest.starts_with('"')) {
        const std::size_t end = stringEnd(text, at);
        if (end == std::string_view::npos) return std::nullopt;
        token = text.substr(at + 1, end - at - 2);
      } else if (name == "more") {
        if (rest.starts_with("true")) more = true;
        if (rest.starts_with("false")) more = false;
      }
    }
  }
  // An escaped token is left to the decoding.
  if (!token || !more || token->find('\\') != std::string_view::npos) return std::nullopt;
  return FeedPosition{ChangeToken{std::string(*token)}, *more};
}

CloudResult<ZoneChanges> zoneChangesFromText(std::string_view text, const ZoneID& zone,
                                             const std::filesystem::path& assetFolder) {
  PageReader reader(zone, assetFolder);
  const bool read = Json::sax_parse(text.data(), text.data() + text.size(), &reader);
  auto page = reader.result();
  if (read || !page) return page;
  return cloudFail(CloudErrorCode::invalidArguments, "the page is not JSON");
}

}  // namespace norvo::clouddb::wire
