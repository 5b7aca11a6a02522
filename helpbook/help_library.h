// The help book: the folder of Markdown documents that ships with the app,
// listed by its table of contents "contents.md".
//
// "contents.md" is read line by line (lines end at a line feed only):
//
//   ## Group name            opens a group (trimmed of horizontal space)
//   - [Title](file.md)       lists a file in the last group opened
//   anything else            ignored
//
// Each listed file that reads as UTF-8 becomes a HelpDocument: its first
// line the title, its byline ("> Author: … Last updated: 2026-01-31" on the
// third line) rewritten for this build, its blocks parsed once. Groups that
// end up without documents are left out. A library is loaded once and never
// changes; every value here is immutable and may be shared between threads.
//
// Texts compare under canonical equivalence; search compares without regard
// to letter case or accents, through a fold made once per document at load.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "helpbook/markdown.h"

namespace norvo::helpbook {

// One document of the book. Copies share its text and blocks.
class HelpDocument {
 public:
  // The document listed as `file` with the Markdown `text`; `version` is the
  // app's version line, which goes into the byline.
  static HelpDocument make(std::string file, std::string_view text, std::string_view version);

  // The name as "contents.md" lists it, relative to the help folder.
  const std::string& file() const { return body_->file; }
  const std::string& title() const { return body_->title; }
  // The byline's date; empty without one.
  const std::string& updated() const { return body_->updated; }
  // The Markdown after the byline rewrite: what is shown and searched.
  const std::string& text() const { return body_->text; }
  const std::vector<MarkdownBlock>& blocks() const { return body_->blocks; }

  // Whether the title and text hold every word of `query`, in any order,
  // without regard to case or accents.
  bool matches(std::string_view query) const;
  // The same, for words folded already.
  bool holdsAll(const std::vector<std::string>& foldedWords) const;

  // Equal file and text.
  bool operator==(const HelpDocument& other) const;

 private:
  struct Body {
    std::string file;
    std::string title;
    std::string updated;
    std::string text;
    std::vector<MarkdownBlock> blocks;
    std::string folded;  // title, a line feed and text, folded for search
  };
  explicit HelpDocument(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

  std::shared_ptr<const Body> body_;
};

struct HelpGroup {
  std::string name;
  std::vector<HelpDocument> documents;

  bool operator==(const HelpGroup& other) const;
};

// Where a link in a help document leads.
struct HelpLink {
  // A heading of the document that holds the link.
  struct Anchor {
    std::string name;
    bool operator==(const Anchor& other) const;
  };
  // A document of the library, at the top or at a heading.
  struct Document {
    std::string file;
    std::optional<std::string> anchor;
    bool operator==(const Document& other) const;
  };
  // A help document the library does not hold: the link's decoded path.
  struct Missing {
    std::string path;
    bool operator==(const Missing& other) const;
  };
  // An address with a scheme, opened outside the help.
  struct Outside {
    std::string url;
    bool operator==(const Outside& other) const;
  };

  std::variant<Anchor, Document, Missing, Outside> value;

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  bool operator==(const HelpLink&) const = default;
};

class HelpLibrary {
 public:
  // Reads the folder's "contents.md" and the documents it lists. Fails with
  // the read error when "contents.md" cannot be read or is not UTF-8; a
  // listed document that cannot be read, or is not UTF-8, is skipped.
  [[nodiscard]] static base::Result<HelpLibrary> load(const std::filesystem::path& folder, std::string_view version);

  // The groups in the order of "contents.md", none of them empty.
  std::vector<HelpGroup> groups;

  // Every document, groups in order and documents in order within each.
  std::vector<const HelpDocument*> allDocuments() const;
  // The first of them; null for an empty library.
  const HelpDocument* firstDocument() const;
  // The first document whose file is `name`; null when none is.
  const HelpDocument* document(std::string_view name) const;
  // The groups with only their documents that hold every word of `query`;
  // all groups when the query is blank.
  std::vector<HelpGroup> search(std::string_view query) const;
  // Where the link `destination` leads; none for "#" or an empty name.
  std::optional<HelpLink> link(std::string_view destination) const;
};

// The groups and their file names as "contents.md" lists them, groups
// without entries included.
std::vector<std::pair<std::string, std::vector<std::string>>> readContents(std::string_view contents);

}  // namespace norvo::helpbook
