// text_walk_gen: writes, from the schemas' descriptor set, the C++ of a walk
// over the text fields of every message of ours through the generated
// accessors. The core asks it of each message it sends and receives; by
// reflection the same walk would build the schemas' descriptors at run time
// (milliseconds, in the middle of the app's start).
//
//   text_walk_gen DESCRIPTOR_SET OUTPUT
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The field option that marks a text as the bytes of a host's file name.
constexpr std::string_view kHostBytes = "norvo.core.v1.host_bytes";

// The C++ class of `type`: its package as namespaces, nested names joined by '_'.
std::string className(const Descriptor* type) {
  std::string name = type->name();
  for (const Descriptor* outer = type->containing_type(); outer != nullptr; outer = outer->containing_type())
    name = outer->name() + "_" + name;
  std::string space;
  for (char c : type->file()->package()) space += c == '.' ? std::string("::") : std::string(1, c);
  return "::" + space + "::" + name;
}

// The accessor protoc gives `field`: its name in lower case, with '_' after a C++ keyword.
std::string accessor(const FieldDescriptor* field) {
  static const std::set<std::string> keywords = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
      "char", "class", "compl", "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete",
      "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
      "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
      "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
      "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
      "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
      "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "char8_t",
      "char16_t", "char32_t", "concept", "consteval", "constinit", "co_await", "co_return", "co_yield", "requires"};
  std::string name = field->name();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return keywords.contains(name) ? name + "_" : name;
}

// Whether `field` carries the host-bytes option, which the options hold as
// an unknown field: this program does not link the extension.
bool holdsHostBytes(const FieldDescriptor* field, int number) {
  const auto& unknown = field->options().GetReflection()->GetUnknownFields(field->options());
  for (int i = 0; i < unknown.field_count(); ++i)
    if (unknown.field(i).number() == number && unknown.field(i).type() == google::protobuf::UnknownField::TYPE_VARINT)
      return unknown.field(i).varint() != 0;
  return false;
}

// A map's entries are no class of their own: the map field walks them.
void collect(const Descriptor* type, std::vector<const Descriptor*>& out) {
  if (type->options().map_entry()) return;
  out.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) collect(type->nested_type(i), out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: text_walk_gen DESCRIPTOR_SET OUTPUT\n", stderr);
    return 2;
  }
  google::protobuf::FileDescriptorSet set;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!set.ParseFromIstream(&in)) {
      std::fprintf(stderr, "text_walk_gen: cannot read %s\n", argv[1]);
      return 1;
    }
  }
  google::protobuf::DescriptorPool pool;
  std::vector<const FileDescriptor*> files;
  for (const auto& file : set.file()) {
    const FileDescriptor* built = pool.BuildFile(file);
    if (built == nullptr) {
      std::fprintf(stderr, "text_walk_gen: cannot build %s\n", file.name().c_str());
      return 1;
    }
    if (!built->package().starts_with("google.")) files.push_back(built);
  }
  const FieldDescriptor* hostBytes = pool.FindExtensionByName(std::string(kHostBytes));
  if (hostBytes == nullptr) {
    std::fprintf(stderr, "text_walk_gen: the schemas define no %s\n", kHostBytes.data());
    return 1;
  }
  std::vector<const Descriptor*> types;
  for (const FileDescriptor* file : files)
    for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), types);

  std::ostringstream out;
  out << "// Written by text_walk_gen from the schemas; not to be edited.\n"
         "// Whether `text(value, hostBytes)` holds for any text field of the message, at any depth.\n\n";
  for (const Descriptor* type : types)
    out << "template <class Text> bool anyText(const " << className(type) << "& m, const Text& text);\n";
  for (const Descriptor* type : types) {
    out << "\ntemplate <class Text> bool anyText(const " << className(type) << "& m, const Text& text) {\n"
        << "  (void)m, (void)text;\n";
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      const std::string name = accessor(field);
      if (field->is_map()) {
        const FieldDescriptor* key = field->message_type()->map_key();
        const FieldDescriptor* value = field->message_type()->map_value();
        out << "  for (const auto& [k, v] : m." << name << "()) {\n";
        if (key->type() == FieldDescriptor::TYPE_STRING) out << "    if (text(k, false)) return true;\n";
        if (value->type() == FieldDescriptor::TYPE_STRING) out << "    if (text(v, false)) return true;\n";
        else if (value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) out << "    if (anyText(v, text)) return true;\n";
        out << "    (void)k, (void)v;\n  }\n";
      } else if (field->type() == FieldDescriptor::TYPE_STRING) {
        const char* host = holdsHostBytes(field, hostBytes->number()) ? "true" : "false";
        if (field->is_repeated())
          out << "  for (const auto& t : m." << name << "()) if (text(t, " << host << ")) return true;\n";
        else
          out << "  if (text(m." << name << "(), " << host << ")) return true;\n";
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->message_type()->file()->package().starts_with("google.")) {
        if (field->is_repeated())
          out << "  for (const auto& x : m." << name << "()) if (anyText(x, text)) return true;\n";
        else
          out << "  if (m.has_" << name << "() && anyText(m." << name << "(), text)) return true;\n";
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        std::fprintf(stderr, "text_walk_gen: %s is of a type not ours\n", field->full_name().c_str());
        return 1;
      }
    }
    out << "  return false;\n}\n";
  }
  std::ofstream file(argv[2], std::ios::trunc);
  file << out.str();
  return file.good() ? 0 : 1;
}
