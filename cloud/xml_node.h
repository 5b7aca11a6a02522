// The small element tree EC2's XML answers are read into: element names,
// nesting and the text directly inside each element, nothing else
// (attributes, comments, processing instructions and CDATA text are
// dropped). Lookups go by exact name among direct children.
//
// An answer comes from outside: one that nests deeper than kMaxDepth is
// refused before its tree grows, and a tree is freed without recursion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::cloud {

class XMLNode {
 public:
  // EC2's answers nest under 20 elements.
  static constexpr std::size_t kMaxDepth = 32;

  explicit XMLNode(std::string name) : name_(std::move(name)) {}
  ~XMLNode();
  XMLNode(XMLNode&&) noexcept = default;
  XMLNode& operator=(XMLNode&&) noexcept = default;
  XMLNode(const XMLNode&) = default;
  XMLNode& operator=(const XMLNode&) = default;

  // The document's root, or CloudError::unreadable with the parser's
  // description of what is wrong ("no document" when it gives none), or
  // saying that it nests deeper than kMaxDepth.
  [[nodiscard]] static base::Result<XMLNode> parse(std::string_view document);

  // The element's name as written: namespaces are not processed.
  const std::string& name() const { return name_; }
  const std::vector<XMLNode>& children() const { return children_; }
  // The character data directly inside, white space included, in order.
  const std::string& value() const { return value_; }

  // Direct children with exactly this name (case-sensitive), in order.
  std::vector<const XMLNode*> children(std::string_view name) const;
  // The first of them, or null.
  const XMLNode* child(std::string_view name) const;
  // The "item" children of each node in turn: EC2's lists are "…Set"
  // elements holding one "item" per entry.
  static std::vector<const XMLNode*> items(const std::vector<const XMLNode*>& of);

  // Builds the tree from the parser's events, one per parse.
  class Reader;

 private:
  std::string name_;
  std::vector<XMLNode> children_;
  std::string value_;
};

}  // namespace norvo::cloud
