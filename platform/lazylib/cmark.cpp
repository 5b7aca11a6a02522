// The cmark-gfm entry points the help book calls, passed on to cmark-gfm and
// its extensions library, which are loaded when the first page is parsed.
// Without them nothing parses: a parser is never made and a document is
// empty.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "platform/lazylib/lazy_library.h"

namespace {
// The full file names carry the exact release. The declarations come from the headers at build
// time, so headers and names have to move together.
constexpr const char* kCore = "libcmark-gfm.so.0.29.0.gfm.6";
constexpr const char* kExtensions = "libcmark-gfm-extensions.so.0.29.0.gfm.6";
}  // namespace

// The functions below hold no return of their own: the macro supplies it, with `fallback` as the
// result when the library cannot be used. Functions without a result pass void(), an expression of
// type void, which a void function may return. Each function must go through the macro of the
// library that defines it.
#define NORVO_CMARK_CALL(name, fallback, ...) NORVO_LAZY_CALL(kCore, name, fallback, __VA_ARGS__)
#define NORVO_CMARK_EXTENSIONS_CALL(name, fallback, ...) NORVO_LAZY_CALL(kExtensions, name, fallback, __VA_ARGS__)

extern "C" {

cmark_parser* cmark_parser_new(int options) { NORVO_CMARK_CALL(cmark_parser_new, nullptr, options); }
void cmark_parser_free(cmark_parser* parser) { NORVO_CMARK_CALL(cmark_parser_free, void(), parser); }
void cmark_parser_feed(cmark_parser* parser, const char* buffer, size_t len) {
  NORVO_CMARK_CALL(cmark_parser_feed, void(), parser, buffer, len);
}
cmark_node* cmark_parser_finish(cmark_parser* parser) { NORVO_CMARK_CALL(cmark_parser_finish, nullptr, parser); }
int cmark_parser_attach_syntax_extension(cmark_parser* parser, cmark_syntax_extension* extension) {
  NORVO_CMARK_CALL(cmark_parser_attach_syntax_extension, 0, parser, extension);
}
// Finds only what has been registered, so cmark_gfm_core_extensions_ensure_registered() has to run
// first; cmark itself also gives null for an unknown name.
cmark_syntax_extension* cmark_find_syntax_extension(const char* name) {
  NORVO_CMARK_CALL(cmark_find_syntax_extension, nullptr, name);
}
cmark_iter* cmark_iter_new(cmark_node* root) { NORVO_CMARK_CALL(cmark_iter_new, nullptr, root); }
void cmark_iter_free(cmark_iter* iter) { NORVO_CMARK_CALL(cmark_iter_free, void(), iter); }
// The fallback must be CMARK_EVENT_DONE: a loop that walks until this event would never end on
// another one.
cmark_event_type cmark_iter_next(cmark_iter* iter) { NORVO_CMARK_CALL(cmark_iter_next, CMARK_EVENT_DONE, iter); }
cmark_node* cmark_iter_get_node(cmark_iter* iter) { NORVO_CMARK_CALL(cmark_iter_get_node, nullptr, iter); }
void cmark_iter_reset(cmark_iter* iter, cmark_node* current, cmark_event_type event_type) {
  NORVO_CMARK_CALL(cmark_iter_reset, void(), iter, current, event_type);
}
cmark_node* cmark_node_first_child(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_first_child, nullptr, node); }
// Null is also how cmark marks the last sibling, so a walk over children simply stops.
cmark_node* cmark_node_next(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_next, nullptr, node); }
// Frees the node with all its children. The tree cmark_parser_finish() gives belongs to the caller
// and is not freed with the parser.
void cmark_node_free(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_free, void(), node); }
cmark_node_type cmark_node_get_type(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_type, CMARK_NODE_NONE, node); }
const char* cmark_node_get_type_string(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_type_string, "", node); }
const char* cmark_node_get_literal(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_literal, nullptr, node); }
const char* cmark_node_get_url(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_url, nullptr, node); }
const char* cmark_node_get_fence_info(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_fence_info, nullptr, node); }
// The fallback 0 says "not fenced" and leaves the three out values unwritten, so they may be read
// only after a result other than 0.
int cmark_node_get_fenced(cmark_node* node, int* length, int* offset, char* character) {
  NORVO_CMARK_CALL(cmark_node_get_fenced, 0, node, length, offset, character);
}
// Real headings have levels 1 to 6, so 0 cannot be taken for one.
int cmark_node_get_heading_level(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_heading_level, 0, node); }
int cmark_node_get_list_start(cmark_node* node) { NORVO_CMARK_CALL(cmark_node_get_list_start, 0, node); }
cmark_list_type cmark_node_get_list_type(cmark_node* node) {
  NORVO_CMARK_CALL(cmark_node_get_list_type, CMARK_NO_LIST, node);
}
// The text is allocated by cmark and is the caller's to free.
char* cmark_render_commonmark(cmark_node* root, int options, int width) {
  NORVO_CMARK_CALL(cmark_render_commonmark, nullptr, root, options, width);
}
// The benchmarks' peers: cmark-gfm's own HTML and XML of a document.
char* cmark_render_html(cmark_node* root, int options, cmark_llist* extensions) {
  NORVO_CMARK_CALL(cmark_render_html, nullptr, root, options, extensions);
}
char* cmark_render_xml(cmark_node* root, int options) { NORVO_CMARK_CALL(cmark_render_xml, nullptr, root, options); }
// The list stays the parser's own, so cmark_render_html() must be done with it before
// cmark_parser_free().
cmark_llist* cmark_parser_get_syntax_extensions(cmark_parser* parser) {
  NORVO_CMARK_CALL(cmark_parser_get_syntax_extensions, nullptr, parser);
}

// Repeated calls are harmless, as cmark registers its extensions once.
void cmark_gfm_core_extensions_ensure_registered(void) {
  NORVO_CMARK_EXTENSIONS_CALL(cmark_gfm_core_extensions_ensure_registered, void());
}
// Points into the node, with one entry for each column, so it must not be freed or used after the
// node. The column count's fallback is 0, so a loop bounded by it does not touch the null given
// here.
uint8_t* cmark_gfm_extensions_get_table_alignments(cmark_node* node) {
  NORVO_CMARK_EXTENSIONS_CALL(cmark_gfm_extensions_get_table_alignments, nullptr, node);
}
uint16_t cmark_gfm_extensions_get_table_columns(cmark_node* node) {
  NORVO_CMARK_EXTENSIONS_CALL(cmark_gfm_extensions_get_table_columns, 0, node);
}
// False stands for an unchecked item as well as for a node that is no task item.
bool cmark_gfm_extensions_get_tasklist_item_checked(cmark_node* node) {
  NORVO_CMARK_EXTENSIONS_CALL(cmark_gfm_extensions_get_tasklist_item_checked, false, node);
}

}  // extern "C"
