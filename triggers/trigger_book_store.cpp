/*
 * Turns a trigger book into JSON text and back, and connects both to the held file. Decoding is
 * all or nothing: the first bad trigger throws Unreadable, which becomes an error result, and no
 * partial book gets out. Only after the whole list is read are absent built-ins added and the book
 * sorted. Saving encodes fully before the file is touched.
 */
#include "triggers/trigger_book_store.h"

#include <cmath>

#include "base/json.h"

namespace norvo::triggers {
namespace {

using base::Json;

// Thrown inside the decoder only and caught at its edge.
struct Unreadable {
  std::string why;
};

// The type is tested before get(), which would otherwise convert or throw the JSON library's own
// exception, and the decoder catches only Unreadable.
template <class T>
T required(const Json& object, const char* key, bool (Json::*is)() const noexcept) {
  auto it = object.find(key);
  if (it == object.end()) throw Unreadable{std::string("a trigger without \"") + key + "\""};
  if (!((*it).*is)()) throw Unreadable{std::string("\"") + key + "\" has the wrong type"};
  return it->get<T>();
}

Trigger readTrigger(const Json& value) {
  if (!value.is_object()) throw Unreadable{"a trigger is not an object"};
  // Braced initialisers run left to right, so the error names the first bad key in this order.
  // Other keys in the object are ignored.
  return Trigger{required<std::string>(value, "id", &Json::is_string),
                 required<std::string>(value, "name", &Json::is_string),
                 required<std::string>(value, "pattern", &Json::is_string),
                 required<bool>(value, "highlight", &Json::is_boolean),
                 required<bool>(value, "notify", &Json::is_boolean),
                 required<double>(value, "created", &Json::is_number),
                 required<double>(value, "modified", &Json::is_number)};
}

}  // namespace

base::Result<std::string> encodeTriggerBook(const TriggerBook& book) {
  Json list = Json::array();
  for (const Trigger& t : book.triggers) {
    // JSON has no infinity or NaN; the library would write null, and the next load would reject
    // the file for a time of the wrong type.
    if (!std::isfinite(t.created) || !std::isfinite(t.modified))
      return base::fail("a trigger holds a time that is not finite");
    // Json objects keep their keys sorted.
    list.push_back(Json{{"id", t.id},
                        {"name", t.name},
                        {"pattern", t.pattern},
                        {"highlight", t.highlight},
                        {"notify", t.notify},
                        {"created", t.created},
                        {"modified", t.modified}});
  }
  // With `replace`, invalid UTF-8 in a name or pattern is written as U+FFFD instead of making
  // dump() throw.
  return Json{{"triggers", std::move(list)}}.dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<TriggerBook> decodeTriggerBook(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(const Json j, base::parseJson(text));
  if (!j.is_object()) return base::fail("unreadable triggers", base::Error("not an object"));
  std::vector<Trigger> list;
  try {
    if (auto it = j.find("triggers"); it != j.end()) {
      if (!it->is_array()) throw Unreadable{"\"triggers\" is not an array"};
      for (const auto& item : *it) list.push_back(readTrigger(item));
    }
  } catch (const Unreadable& e) {
    return base::fail("unreadable triggers", base::Error(e.why));
  }
  // A built-in the user switched off is in the file and stays off; one
  // missing from it comes back on.
  for (const Trigger& builtIn : Trigger::builtIns()) {
    // Only the id is compared, so a built-in with a changed name or pattern also counts as present
    // and is kept as the file has it.
    const bool present = std::any_of(list.begin(), list.end(), [&](const Trigger& t) { return t.id == builtIn.id; });
    if (!present) list.push_back(builtIn);
  }
  return TriggerBook(std::move(list));
}

TriggerBook TriggerBookStore::load() {
  // The built-ins stand unless decoding succeeds and replaces them, so a failed load still returns
  // a usable book.
  TriggerBook book = TriggerBook::builtIns();
  file_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(book, decodeTriggerBook(bytes));
    return {};
  });
  return book;
}

base::Status TriggerBookStore::save(const TriggerBook& book) {
  NORVO_ASSIGN_OR_RETURN(const std::string bytes, encodeTriggerBook(book));
  return file_.save(bytes);
}

}  // namespace norvo::triggers
