// Names of the panes of a desk and of the sides of a pane.
//
// A pane is either a shell, named by its terminal identifier, or a web page
// of its desk, named by the page's number. The same value keys a desk's
// pane tree, its tab stacks, its tab names and its focus requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace norvo::desks {

struct PaneID {
  enum class Kind : std::uint8_t { kTerminal, kPage };

  Kind kind = Kind::kTerminal;
  std::uint64_t number = 0;

  static constexpr PaneID terminal(std::uint64_t id) { return {Kind::kTerminal, id}; }
  static constexpr PaneID page(std::uint64_t id) { return {Kind::kPage, id}; }

  constexpr bool isTerminal() const { return kind == Kind::kTerminal; }
  constexpr bool isPage() const { return kind == Kind::kPage; }
  // The terminal identifier of a shell pane; none for a page.
  constexpr std::optional<std::uint64_t> terminalID() const {
    return isTerminal() ? std::optional<std::uint64_t>(number) : std::nullopt;
  }

  friend constexpr bool operator==(const PaneID&, const PaneID&) = default;
};

// The side of a pane where a new or dropped pane goes.
enum class PaneEdge : std::uint8_t { kLeft, kRight, kTop, kBottom };
inline constexpr std::array<PaneEdge, 4> kPaneEdges = {PaneEdge::kLeft, PaneEdge::kRight, PaneEdge::kTop,
                                                       PaneEdge::kBottom};

}  // namespace norvo::desks

template <>
struct std::hash<norvo::desks::PaneID> {
  std::size_t operator()(const norvo::desks::PaneID& p) const noexcept {
    const std::size_t n = std::hash<std::uint64_t>{}(p.number);
    return p.isPage() ? ~n : n;
  }
};
