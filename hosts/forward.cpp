/*
 * Compares saved forwards and favourites field by field, times included, and derives a favourite's
 * shown name from its path.
 */
#include "hosts/forward.h"

#include "hosts/text.h"

namespace norvo::hosts {

bool operator==(const SavedForward& a, const SavedForward& b) {
  return a.id == b.id && a.hostID == b.hostID && a.remotePort == b.remotePort && a.localPort == b.localPort &&
         sameText(a.label, b.label) && a.startsWithConnection == b.startsWithConnection && a.created == b.created &&
         a.modified == b.modified;
}

// Trailing slashes are skipped first: in "/srv/www/" end is 7 and the slash before it is at 4,
// giving "www". An empty path and one of slashes only both give "/".
std::string SavedFavourite::name() const {
  const std::string_view p = path;
  std::size_t end = p.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  const std::size_t slash = p.rfind('/', end);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(p.substr(start, end - start + 1));
}

bool operator==(const SavedFavourite& a, const SavedFavourite& b) {
  return a.id == b.id && a.hostID == b.hostID && sameText(a.path, b.path) && a.created == b.created &&
         a.modified == b.modified;
}

}  // namespace norvo::hosts
