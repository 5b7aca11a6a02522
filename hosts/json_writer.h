// A pretty-printing JSON writer that goes straight to text, for the one
// large file the connect model saves after every change. Objects and arrays
// are indented by two spaces per level; "/" in strings is written "\/".
// The caller gives each object's members in sorted order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::hosts {

class JsonWriter {
 public:
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // The name of the next member of the open object.
  JsonWriter& key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  // Shortest text that reads back as the same double; a whole number keeps ".0".
  void number(double value);
  void boolean(bool value);

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  // Separator and indentation before a value that is not a member's.
  void beforeValue();
  void newline();
  void appendEscaped(std::string_view text);

  std::string out_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the open container
  bool afterKey_ = false;   // the value of a member comes next
};

}  // namespace norvo::hosts
