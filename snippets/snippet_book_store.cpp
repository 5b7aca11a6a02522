/*
 * Puts the JSON coding of the library around a HeldStore: a failed load gives an empty book, and
 * an encoding error returns before the file is touched.
 */
#include "snippets/snippet_book_store.h"

#include "snippets/snippet_json.h"

namespace norvo::snippets {

SnippetBook SnippetBookStore::load() {
  SnippetBook book;
  file_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(book, decodeSnippetBook(bytes));
    return {};
  });
  return book;
}

base::Status SnippetBookStore::save(const SnippetBook& book) {
  NORVO_ASSIGN_OR_RETURN(const std::string bytes, encodeSnippetBook(book));
  return file_.save(bytes);
}

}  // namespace norvo::snippets
