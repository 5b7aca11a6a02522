// The blocks of a corpus against the node tree of the real cmark-gfm
// program (its XML output), kind by kind: nesting, headings' levels, list
// kinds and starts, task checks, code and HTML texts, table alignments and
// shapes.
#include <stdio.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/private_file.h"
#include "helpbook/markdown.h"

namespace norvo::helpbook {
namespace {

// Just enough XML for cmark-gfm's output: elements, attributes, text and
// the five entities.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<Element> children;
  // Joins the stretches of character data directly inside the element, so a container also gathers
  // the white space between its children. Only the text of code and HTML blocks is read later.
  std::string text;

  // A missing attribute and an empty one both come back as "", which lets a code block without
  // `info` be treated like one whose `info` is empty.
  std::string attribute(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? "" : it->second;
  }
};

// One pass from left to right that never looks at its own output again: "&amp;lt;" becomes "&lt;"
// and not "<".
std::string unescaped(std::string_view s) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [entity, c] : entities) {
      if (s.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        matched = true;
        break;
      }
    }
    // An ampersand that begins none of the five entities is copied like any other character.
    if (!matched) out += s[i++];
  }
  return out;
}

// A recursive reader over well-formed XML. It keeps a view, so the string handed to the
// constructor must outlive it, and `at_` is the one position that all nested element() calls move
// forward.
class XmlReader {
 public:
  explicit XmlReader(std::string_view xml) : xml_(xml) {}

  Element document() {
    for (;;) {
      skipSpace();
      if (xml_.substr(at_).starts_with("<?") || xml_.substr(at_).starts_with("<!")) {
        // A declaration or doctype is taken to end at its first '>'. The loop goes round again
        // because several may stand before the root element.
        at_ = xml_.find('>', at_) + 1;
        continue;
      }
      return element();
    }
  }

 private:
  void skipSpace() {
    while (at_ < xml_.size() && std::isspace(static_cast<unsigned char>(xml_[at_]))) ++at_;
  }

  // On entry `at_` stands on the element's '<'; on return it stands just past "/>" or the closing
  // tag, which is where the parent goes on reading.
  Element element() {
    Element e;
    ++at_;  // '<'
    std::size_t end = xml_.find_first_of(" />", at_);
    e.name = std::string(xml_.substr(at_, end - at_));
    at_ = end;
    for (;;) {
      skipSpace();
      if (xml_.substr(at_).starts_with("/>")) {
        at_ += 2;
        return e;
      }
      if (xml_[at_] == '>') {
        ++at_;
        break;
      }
      // An attribute is read as key="value". With `level="2"` starting at 0, `eq` is 5, the value
      // starts at 7 and `close` is 8, so one character is taken and reading resumes at 9.
      // Searching for the quote lets a value hold spaces, '/' or '>'.
      const std::size_t eq = xml_.find('=', at_);
      const std::string key(xml_.substr(at_, eq - at_));
      const std::size_t close = xml_.find('"', eq + 2);
      e.attributes[key] = unescaped(xml_.substr(eq + 2, close - eq - 2));
      at_ = close + 1;
    }
    // Text runs up to the next '<', which opens either the closing tag or a child. The closing
    // tag's name is not compared with `e.name`.
    for (;;) {
      const std::size_t lt = xml_.find('<', at_);
      e.text += unescaped(xml_.substr(at_, lt - at_));
      at_ = lt;
      if (xml_.substr(at_).starts_with("</")) {
        at_ = xml_.find('>', at_) + 1;
        return e;
      }
      e.children.push_back(element());
    }
  }

  std::string_view xml_;
  std::size_t at_ = 0;
};

// Keeps a block's text on one line of the description, so that a line feed inside code cannot be
// taken for the start of another block.
std::string escapedLine(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Takes off one line feed at most: "x\n\n" becomes "x\n". The program's code and HTML texts end in
// a line feed that the display values leave out.
std::string withoutFinalLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

char alignmentLetter(MarkdownAlignment a) {
  switch (a) {
    case MarkdownAlignment::kLeading:
      return 'l';
    case MarkdownAlignment::kCenter:
      return 'c';
    case MarkdownAlignment::kTrailing:
      return 'r';
  }
  return '?';
}

// One line per block, indented by its depth, in a notation both sides share.
void describe(const std::vector<MarkdownBlock>& blocks, int depth, std::string& out);

// Paragraphs and picture blocks get the same word because the node tree has just paragraphs. Runs,
// links, pictures and anchors are not written, so this comparison does not cover them.
void describe(const MarkdownBlock& block, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  using B = MarkdownBlock;
  if (block.as<B::Paragraph>() || block.as<B::Images>()) {
    out += indent + "paragraph\n";
  } else if (const auto* h = block.as<B::Heading>()) {
    out += indent + "heading " + std::to_string(h->level) + "\n";
  } else if (const auto* q = block.as<B::Quote>()) {
    out += indent + "quote\n";
    describe(q->blocks, depth + 1, out);
  } else if (const auto* l = block.as<B::List>()) {
    out += indent + (l->ordered ? "list ordered " + std::to_string(l->start) : std::string("list bullet")) + "\n";
    for (const MarkdownItem& item : l->items) {
      // The item's own line is one level below the list and its blocks two levels below;
      // describeXml must indent the same way or nested lists would differ.
      out += indent + "  " + (!item.checked ? "item" : *item.checked ? "task done" : "task open") + "\n";
      describe(item.blocks, depth + 2, out);
    }
  } else if (const auto* c = block.as<B::Code>()) {
    // "-" stands for no language, as it does for an empty `info` on the XML side.
    out += indent + "code [" + c->language.value_or("-") + "] " + escapedLine(c->text) + "\n";
  } else if (const auto* h = block.as<B::Html>()) {
    out += indent + "html " + escapedLine(h->text) + "\n";
  } else if (block.as<B::Rule>()) {
    out += indent + "rule\n";
  } else if (const auto* t = block.as<B::Table>()) {
    std::string aligns;
    for (MarkdownAlignment a : t->alignments) aligns += alignmentLetter(a);
    out += indent + "table " + aligns + " head " + std::to_string(t->head.size());
    for (const auto& row : t->rows) out += " row " + std::to_string(row.size());
    out += "\n";
  }
}

void describe(const std::vector<MarkdownBlock>& blocks, int depth, std::string& out) {
  for (const MarkdownBlock& block : blocks) describe(block, depth, out);
}

void describeXml(const Element& e, int depth, std::string& out);

void describeXmlChildren(const Element& e, int depth, std::string& out) {
  for (const Element& child : e.children) describeXml(child, depth, out);
}

void describeXml(const Element& e, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (e.name == "paragraph") {
    out += indent + "paragraph\n";
  } else if (e.name == "heading") {
    out += indent + "heading " + e.attribute("level") + "\n";
  } else if (e.name == "block_quote") {
    out += indent + "quote\n";
    describeXmlChildren(e, depth + 1, out);
  } else if (e.name == "list") {
    const bool ordered = e.attribute("type") == "ordered";
    out += indent + (ordered ? "list ordered " + e.attribute("start") : std::string("list bullet")) + "\n";
    for (const Element& item : e.children) {
      const std::string completed = item.attribute("completed");
      // A child named anything but "item" counts as a task, and it is open unless `completed` is
      // exactly "true".
      out += indent + "  " + (item.name == "item" ? "item" : completed == "true" ? "task done" : "task open") + "\n";
      describeXmlChildren(item, depth + 2, out);
    }
  } else if (e.name == "code_block") {
    const std::string info = e.attribute("info");
    out += indent + "code [" + (info.empty() ? "-" : info) + "] " + escapedLine(withoutFinalLineFeed(e.text)) + "\n";
  } else if (e.name == "html_block") {
    out += indent + "html " + escapedLine(withoutFinalLineFeed(e.text)) + "\n";
  } else if (e.name == "thematic_break") {
    out += indent + "rule\n";
  } else if (e.name == "table") {
    std::string aligns;
    std::string shape;
    // Alignments come from the header cells alone. A cell with no `align`, or with "left", gives
    // 'l', matching kLeading for a column that names no alignment.
    for (const Element& row : e.children) {
      if (row.name == "table_header") {
        for (const Element& cell : row.children) {
          const std::string a = cell.attribute("align");
          aligns += a == "center" ? 'c' : a == "right" ? 'r' : 'l';
        }
        shape += " head " + std::to_string(row.children.size());
      } else {
        shape += " row " + std::to_string(row.children.size());
      }
    }
    out += indent + "table " + aligns + shape + "\n";
  } else {
    // describe() never starts a line with "unknown", so a node kind that is not handled here makes
    // the comparison fail instead of passing unnoticed.
    out += indent + "unknown " + e.name + "\n";
  }
}

// The extensions must be the ones the parser attaches, or the two trees would differ for reasons
// that have nothing to do with the conversion. The result is empty when the pipe cannot be opened
// or the command prints nothing, and the caller asserts against both at once.
std::string cmarkXml(const std::string& file) {
  const std::string command =
      std::string(CMARK_GFM_PROGRAM) + " -e table -e strikethrough -e tasklist -t xml '" + file + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

TEST(MarkdownCrossCheck, BlocksAgreeWithCmarkGfmKindByKind) {
  const std::string file = std::string(NORVO_TEST_DATA) + "/corpus.md";
  auto text = base::readFile(file);
  ASSERT_TRUE(text.has_value());
  const std::string xml = cmarkXml(file);
  ASSERT_FALSE(xml.empty());

  std::string theirs;
  // The root element is the document itself, for which parse() has no block, so the comparison
  // starts with its children at depth 0.
  describeXmlChildren(XmlReader(xml).document(), 0, theirs);
  std::string ours;
  describe(MarkdownDocument::parse(*text), 0, ours);
  EXPECT_EQ(ours, theirs);
  // The corpus holds what it means to: every kind, tasks and alignments.
  for (const char* kind : {"quote\n", "list ordered 7", "task done", "task open", "code [-]", "code [js]", "html ",
                           "rule\n", "table lcrl", "table cr", "heading 2"}) {
    // Equality alone would still hold if a construct vanished from the corpus, since both sides
    // would lack it.
    EXPECT_NE(ours.find(kind), std::string::npos) << kind;
  }
}

}  // namespace
}  // namespace norvo::helpbook
