/*
 * Checks XMLNode::parse() and the lookups on the tree it returns, using documents written inline
 * or generated. Refused documents go through unreadable(), which turns each outcome into one
 * string to compare, and lists of nodes go through names() for the same purpose. The later tests
 * cover hostile input: extreme nesting, an external entity and entities that multiply.
 */
#include "cloud/xml_node.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/listing.h"

namespace norvo::cloud {
namespace {

// Gives the message of an unreadable error, "parsed" for success and "other: ..." for a different
// error, so a failed comparison shows which outcome occurred.
std::string unreadable(std::string_view document) {
  auto parsed = XMLNode::parse(document);
  if (parsed) return "parsed";
  const auto error = CloudError::of(parsed.error());
  return error && error->kind == CloudError::Kind::kUnreadable ? error->message : "other: " + parsed.error().text();
}

std::vector<std::string> names(const std::vector<const XMLNode*>& nodes) {
  std::vector<std::string> out;
  for (const auto* n : nodes) out.push_back(n->name() + "=" + n->value());
  return out;
}

TEST(XMLNode, RefusesWhatIsNoDocument) {
  struct Case {
    const char* document;
    const char* why;
  };
  // The reasons are expat's own wording. Even the empty document is passed to the parser as a
  // final chunk of size 0, hence "no element found" and not "no document".
  const Case cases[] = {
      {"", "no element found"},
      {"<html><body><p>Service Unavailable<br></body></html>", "mismatched tag"},
      {"Service Unavailable", "syntax error"},
      {"<a></a><b></b>", "junk after document element"},
  };
  for (const auto& c : cases) EXPECT_EQ(unreadable(c.document), c.why) << c.document;
}

TEST(XMLNode, KeepsNamesNestingAndDirectText) {
  auto root = XMLNode::parse(
      "<?xml version=\"1.0\"?>\n"
      "<DescribeInstancesResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
      "<a>before <b>inner</b> after</a>"
      "<x>1</x><x>2</x><Name>upper</Name>"
      "<s><item>one</item><other>no</other><item>two</item></s>"
      "<s><item>three</item></s>"
      "<c><!-- note --><?pi x?><![CDATA[dropped]]>kept</c>"
      "</DescribeInstancesResponse>");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->name(), "DescribeInstancesResponse");  // no namespace processing
  const XMLNode* a = root->child("a");
  ASSERT_NE(a, nullptr);
  // The text on both sides of <b> is joined as it stands: "before " and " after" give two spaces.
  EXPECT_EQ(a->value(), "before  after");
  EXPECT_EQ(names(a->children("b")), std::vector<std::string>{"b=inner"});
  EXPECT_EQ(names(root->children("x")), (std::vector<std::string>{"x=1", "x=2"}));
  EXPECT_EQ(root->child("x")->value(), "1");
  EXPECT_EQ(root->child("name"), nullptr);
  EXPECT_TRUE(root->children("name").empty());
  EXPECT_EQ(root->child("Name")->value(), "upper");
  // The items of both <s> lists come out in one sequence, and <other> is skipped.
  EXPECT_EQ(names(XMLNode::items(root->children("s"))), (std::vector<std::string>{"item=one", "item=two", "item=three"}));
  EXPECT_EQ(root->child("c")->value(), "kept");
}

// Nesting is refused past the limit before the tree grows; a tree at the
// limit is read whole.
TEST(XMLNode, RefusesNestingPastItsLimit) {
  auto nested = [](std::size_t depth) {
    std::string x;
    for (std::size_t i = 0; i < depth; ++i) x += "<a>";
    x += "end";
    for (std::size_t i = 0; i < depth; ++i) x += "</a>";
    return x;
  };
  // With 33 levels, the 33rd start tag finds 32 elements open and stops the parser.
  EXPECT_EQ(unreadable(nested(XMLNode::kMaxDepth + 1)), "it nests deeper than 32 elements");
  // This stops at the 33rd tag too, so the tree never gets near the document's depth.
  EXPECT_EQ(unreadable(nested(400000)), "it nests deeper than 32 elements");
  auto root = XMLNode::parse(nested(XMLNode::kMaxDepth));
  ASSERT_TRUE(root) << root.error().text();
  const XMLNode* node = &*root;
  // The root is level 1, so 31 steps down lead to the 32nd and innermost element.
  for (std::size_t i = 1; i < XMLNode::kMaxDepth; ++i) node = node->child("a");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value(), "end");
}

TEST(XMLNode, LoadsNoExternalEntityAndSurvivesABomb) {
  const std::string external =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>\n"
      "<r><a>&leak;</a></r>";
  auto leaked = XMLNode::parse(external);
  std::ifstream passwd("/etc/passwd");
  std::string firstLine;
  std::getline(passwd, firstLine);
  // Either outcome will do: a refusal, or a tree without the file's content.
  if (leaked) {
    EXPECT_EQ(leaked->child("a")->value().find("root"), std::string::npos);
    EXPECT_EQ(leaked->child("a")->value().find(firstLine), std::string::npos);
  }

  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e0 \"lollollollollollollollollollol\">";
  // Each entity refers ten times to the one before it, so &e10; stands for 10^10 copies of e0.
  for (int i = 1; i <= 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><r>&e10;</r>";
  auto exploded = XMLNode::parse(bomb);
  if (exploded) {
    // If the parser accepts the document, the text must still stay far below the full expansion.
    EXPECT_LT(exploded->value().size(), 10u * 1000 * 1000);
  } else {
    EXPECT_TRUE(CloudError::of(exploded.error())) << exploded.error().text();
  }
}

}  // namespace
}  // namespace norvo::cloud
