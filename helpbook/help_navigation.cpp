/*
 * Moves one window through the help documents and hands out the library the whole process shares.
 * Each navigation reads the place shown before replacing it, files it on one of two stacks, raises
 * the serial and notifies last, so observers see the finished state. A followed link is resolved
 * by the library first and then becomes a navigation, a missing name or an address for the caller.
 * HelpShelf runs its search and its load under separate once flags and keeps the outcome, even an
 * empty one.
 */
#include "helpbook/help_navigation.h"

#include <system_error>

#include "helpbook/text.h"

namespace norvo::helpbook {

bool HelpPlace::operator==(const HelpPlace& other) const {
  // An empty anchor is not the same as no anchor, so presence is compared before text.
  if (!sameText(file, other.file) || anchor.has_value() != other.anchor.has_value()) return false;
  return !anchor || sameText(*anchor, *other.anchor);
}

void HelpNavigation::setMissing(std::optional<std::string> name) {
  const bool same = name.has_value() == missing_.has_value() && (!name || sameText(*name, *missing_));
  if (same) return;
  missing_ = std::move(name);
  notify();
}

std::optional<HelpPlace> HelpNavigation::shownPlace(const HelpLibrary& library) const {
  if (place_) return place_;
  if (const HelpDocument* first = library.firstDocument()) return HelpPlace{first->file(), std::nullopt};
  return std::nullopt;
}

void HelpNavigation::go(std::string file, std::optional<std::string> anchor, const HelpLibrary& library) {
  HelpPlace target{std::move(file), std::move(anchor)};
  // Read before place_ changes. In a fresh window, going to b.md files the library's first
  // document, say a.md, on the back stack, although place_ was still empty.
  if (auto shown = shownPlace(library); shown && !(*shown == target)) back_.push_back(std::move(*shown));
  forward_.clear();
  place_ = std::move(target);
  // Rises even when the target is the place already shown, so the page scrolls there again.
  ++serial_;
  notify();
}

void HelpNavigation::goBack(const HelpLibrary& library) { step(back_, forward_, library); }

void HelpNavigation::goForward(const HelpLibrary& library) { step(forward_, back_, library); }

void HelpNavigation::step(std::vector<HelpPlace>& from, std::vector<HelpPlace>& to, const HelpLibrary& library) {
  if (from.empty()) return;
  HelpPlace next = std::move(from.back());
  from.pop_back();
  if (auto shown = shownPlace(library)) to.push_back(std::move(*shown));
  place_ = std::move(next);
  ++serial_;
  notify();
}

std::optional<std::string> HelpNavigation::follow(std::string_view link, const HelpLibrary& library) {
  const std::optional<HelpLink> resolved = library.link(link);
  if (!resolved) return std::nullopt;
  if (const auto* anchor = resolved->as<HelpLink::Anchor>()) {
    // An anchor alone refers to the document shown; with an empty library there is none and the
    // link does nothing.
    if (auto shown = shownPlace(library)) go(std::move(shown->file), anchor->name, library);
  } else if (const auto* document = resolved->as<HelpLink::Document>()) {
    go(document->file, document->anchor, library);
  } else if (const auto* missing = resolved->as<HelpLink::Missing>()) {
    setMissing(missing->path);
  } else if (const auto* outside = resolved->as<HelpLink::Outside>()) {
    return outside->url;
  }
  return std::nullopt;
}

const std::optional<std::filesystem::path>& HelpShelf::folder() {
  std::call_once(folderOnce_, [this] { folder_ = find_(); });
  return folder_;
}

const std::optional<HelpLibrary>& HelpShelf::library(std::string_view version) {
  std::call_once(libraryOnce_, [this, version] {
    if (const auto& found = folder()) {
      // A failed load still completes the once call, so library_ stays empty. folder() has a flag
      // of its own and can therefore run inside this call.
      if (auto loaded = HelpLibrary::load(*found, version)) library_ = std::move(*loaded);
    }
  });
  return library_;
}

std::optional<std::filesystem::path> findHelpFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // /opt/x/bin/norvo gives /opt/x/bin/../share/norvo/help, folded to /opt/x/share/norvo/help.
  const std::filesystem::path folder = (program.parent_path() / ".." / "share" / "norvo" / "help").lexically_normal();
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

namespace {
HelpShelf& processShelf() {
  static HelpShelf shelf(findHelpFolder);
  return shelf;
}
}  // namespace

const std::optional<std::filesystem::path>& helpFolder() { return processShelf().folder(); }

const std::optional<HelpLibrary>& helpLibrary(std::string_view version) { return processShelf().library(version); }

}  // namespace norvo::helpbook

std::size_t std::hash<norvo::helpbook::HelpPlace>::operator()(const norvo::helpbook::HelpPlace& place) const {
  using norvo::helpbook::composed;
  // Hashes the composed spelling because == treats composed and decomposed text as equal, and
  // equal places must hash alike.
  std::size_t h = std::hash<std::string>()(composed(place.file));
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(place.anchor.has_value() ? 1 : 0);
  if (place.anchor) mix(std::hash<std::string>()(composed(*place.anchor)));
  return h;
}
