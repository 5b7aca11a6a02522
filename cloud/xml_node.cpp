#include "cloud/xml_node.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <optional>

#include "cloud/listing.h"

namespace norvo::cloud {

class XMLNode::Reader {
 public:
  std::optional<XMLNode> root;
  // Only the innermost open element gains children, so these pointers into
  // their parents' child lists stay valid while they are open.
  std::vector<XMLNode*> open;
  bool inCData = false;
  bool tooDeep = false;

  // False once the element would nest deeper than the limit.
  bool start(const char* name) {
    if (open.size() >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    if (open.empty()) {  // expat reports one document element only
      root.emplace(name);
      open.push_back(&*root);
      return true;
    }
    auto& siblings = open.back()->children_;
    siblings.emplace_back(name);
    open.push_back(&siblings.back());
    return true;
  }
  void text(std::string_view data) {
    if (!open.empty() && !inCData) open.back()->value_.append(data);
  }
  void end() {
    if (!open.empty()) open.pop_back();
  }
};

namespace {

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

using Reader = XMLNode::Reader;

struct Parsing {
  Reader reader;
  XML_Parser parser = nullptr;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* parsing = static_cast<Parsing*>(data);
  if (!parsing->reader.start(name)) XML_StopParser(parsing->parser, XML_FALSE);
}
void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<Parsing*>(data)->reader.end(); }
void XMLCALL onText(void* data, const XML_Char* text, int length) {
  static_cast<Parsing*>(data)->reader.text(std::string_view(text, static_cast<std::size_t>(length)));
}
void XMLCALL onCDataStart(void* data) { static_cast<Parsing*>(data)->reader.inCData = true; }
void XMLCALL onCDataEnd(void* data) { static_cast<Parsing*>(data)->reader.inCData = false; }

}  // namespace

// A node's children are taken into one list that is emptied a node at a
// time, so freeing a tree of any depth needs no deeper stack than one node.
XMLNode::~XMLNode() {
  if (children_.empty()) return;
  std::vector<XMLNode> pending = std::move(children_);
  while (!pending.empty()) {
    XMLNode last = std::move(pending.back());
    pending.pop_back();
    for (XMLNode& child : last.children_) pending.push_back(std::move(child));
    last.children_.clear();  // moved-from nodes: nothing below them
  }
}

base::Result<XMLNode> XMLNode::parse(std::string_view document) {
  Parsing parsing;
  Reader& reader = parsing.reader;
  // No namespace processing; expat loads no external entity without an
  // external-entity handler, and none is set.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::unexpected(CloudError::unreadable("no document").error());
  XML_Parser p = parser.get();
  parsing.parser = p;
  XML_SetUserData(p, &parsing);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetCdataSectionHandler(p, onCDataStart, onCDataEnd);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  constexpr std::size_t kChunk = INT_MAX / 2;
  XML_Status status = XML_STATUS_OK;
  do {
    const std::size_t size = std::min(document.size(), kChunk);
    const bool last = size == document.size();
    status = XML_Parse(p, document.data(), static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
    document.remove_prefix(size);
    if (last) break;
  } while (status == XML_STATUS_OK);

  if (reader.tooDeep)
    return std::unexpected(
        CloudError::unreadable("it nests deeper than " + std::to_string(kMaxDepth) + " elements").error());
  if (status == XML_STATUS_OK && reader.root) return std::move(*reader.root);
  const XML_Error code = XML_GetErrorCode(p);
  const XML_LChar* why = code != XML_ERROR_NONE ? XML_ErrorString(code) : nullptr;
  return std::unexpected(CloudError::unreadable(why != nullptr ? why : "no document").error());
}

std::vector<const XMLNode*> XMLNode::children(std::string_view name) const {
  std::vector<const XMLNode*> found;
  for (const auto& c : children_)
    if (c.name_ == name) found.push_back(&c);
  return found;
}

const XMLNode* XMLNode::child(std::string_view name) const {
  for (const auto& c : children_)
    if (c.name_ == name) return &c;
  return nullptr;
}

std::vector<const XMLNode*> XMLNode::items(const std::vector<const XMLNode*>& of) {
  std::vector<const XMLNode*> found;
  for (const XMLNode* node : of)
    for (const auto& c : node->children_)
      if (c.name_ == "item") found.push_back(&c);
  return found;
}

}  // namespace norvo::cloud
