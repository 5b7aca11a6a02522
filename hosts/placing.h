// How the book's lists keep their order of creation: a new record goes right
// after the last one created no later than it, at the front when none was.
#pragma once

#include <algorithm>
#include <vector>

namespace norvo::hosts::detail {

template <class T>
void placeByCreation(std::vector<T>& list, const T& record) {
  auto it = list.end();
  while (it != list.begin() && std::prev(it)->created > record.created) --it;
  list.insert(it, record);
}

// Replaces the first record with the same id where it stands, or places the
// record by creation.
template <class T>
void replaceOrPlace(std::vector<T>& list, const T& record) {
  auto same = std::find_if(list.begin(), list.end(), [&](const T& r) { return r.id == record.id; });
  if (same != list.end())
    *same = record;
  else
    placeByCreation(list, record);
}

template <class T, class Pred>
void removeWhere(std::vector<T>& list, Pred pred) {
  list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

}  // namespace norvo::hosts::detail
