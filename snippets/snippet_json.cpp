/*
 * Turns a snippet book into JSON text and back. Encoding checks the numbers, builds one object per
 * snippet and writes the list in the book's sequence. Decoding reads each snippet through typed
 * member lookups that throw on a wrong type, turns that exception into an error result, and sorts
 * what it read.
 */
#include "snippets/snippet_json.h"

#include <cmath>

namespace norvo::snippets {
namespace {

using base::Json;

// Thrown inside the decoder only and caught at its edge.
struct Unreadable {
  // Becomes the inner error under "unreadable snippets".
  std::string why;
};

// Treats null like a missing member. The pointer leads into `object`, so it is valid only while
// that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
T typed(const Json& object, const char* key, bool (Json::*is)() const noexcept, T fallback) {
  const Json* value = member(object, key);
  if (value == nullptr) return fallback;
  // Tested before get, whose own type exception decodeSnippetBook would not catch.
  if (!(value->*is)()) throw Unreadable{std::string(key) + " has the wrong type"};
  return value->get<T>();
}

Snippet readSnippet(const Json& value) {
  if (!value.is_object()) throw Unreadable{"a snippet is not an object"};
  Snippet s;
  auto id = Uuid::parse(typed<std::string>(value, "id", &Json::is_string, ""));
  if (!id) throw Unreadable{"a snippet without a valid id"};
  s.id = *id;
  s.name = typed<std::string>(value, "name", &Json::is_string, "");
  s.text = typed<std::string>(value, "text", &Json::is_string, "");
  s.pressReturn = typed<bool>(value, "pressReturn", &Json::is_boolean, true);
  if (const Json* hosts = member(value, "hosts")) {
    if (!hosts->is_array()) throw Unreadable{"hosts has the wrong type"};
    for (const auto& entry : *hosts) {
      if (!entry.is_string()) throw Unreadable{"a host is not a string"};
      if (auto host = SnippetHost::fromCoded(entry.get<std::string>())) s.hosts.push_back(std::move(*host));
    }
  }
  s.noHost = typed<bool>(value, "noHost", &Json::is_boolean, false);
  s.group = typed<std::string>(value, "group", &Json::is_string, "");
  // is_number also accepts integers, so an order of 1 reads as 1.0.
  s.order = typed<double>(value, "order", &Json::is_number, 0.0);
  s.created = typed<double>(value, "created", &Json::is_number, kUnixEpoch);
  s.modified = typed<double>(value, "modified", &Json::is_number, kUnixEpoch);
  return s;
}

Json snippetJson(const Snippet& s) {
  Json hosts = Json::array();
  for (const auto& host : s.hosts) hosts.push_back(snippetHostJson(host));
  Json json{{"id", s.id.text()},     {"name", s.name},   {"text", s.text},
            {"pressReturn", s.pressReturn}, {"hosts", std::move(hosts)}, {"group", s.group},
            {"order", s.order},      {"created", s.created}, {"modified", s.modified}};
  // Written only when set, so that every other snippet keeps its nine keys.
  if (s.noHost) json["noHost"] = true;
  return json;
}

}  // namespace

base::Result<std::string> encodeSnippetBook(const SnippetBook& book) {
  Json list = Json::array();
  for (const auto& s : book.snippets) {
    // JSON has no NaN or infinity. The library would write null, which reads back as the default,
    // so a NaN order would silently become 0.
    if (!std::isfinite(s.order) || !std::isfinite(s.created) || !std::isfinite(s.modified))
      return base::fail("a snippet holds a number that is not finite");
    list.push_back(snippetJson(s));
  }
  // The replace handler substitutes invalid UTF-8, where the default handler would throw. Valid
  // non-ASCII text is written unescaped.
  return Json{{"snippets", std::move(list)}}.dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<SnippetBook> decodeSnippetBook(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(const Json j, base::parseJson(text));
  if (!j.is_object()) return base::fail("unreadable snippets", base::Error("not an object"));
  SnippetBook book;
  try {
    if (const Json* list = member(j, "snippets")) {
      if (!list->is_array()) throw Unreadable{"snippets is not an array"};
      // One unreadable snippet ends the loop, and the snippets read before it are discarded with
      // the book.
      for (const auto& item : *list) book.snippets.push_back(readSnippet(item));
    }
  } catch (const Unreadable& e) {
    return base::fail("unreadable snippets", base::Error(e.why));
  }
  // The encoder does not sort, so library order is restored here.
  book.snippets = SnippetBook::sorted(std::move(book.snippets));
  return book;
}

}  // namespace norvo::snippets
