// "snippets.json": one object whose "snippets" member lists the snippet
// objects in library order, pretty-printed with sorted keys, every key
// written. Reading defaults what is missing or null ("pressReturn" to true,
// times to the start of 1970), drops host entries that are not hosts one by
// one, and refuses the whole text for a member of the wrong type or a
// snippet without a valid "id".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "snippets/snippet_book.h"

namespace norvo::snippets {

[[nodiscard]] base::Result<std::string> encodeSnippetBook(const SnippetBook& book);
[[nodiscard]] base::Result<SnippetBook> decodeSnippetBook(std::string_view text);

}  // namespace norvo::snippets
