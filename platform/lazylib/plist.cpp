// The libplist entry points that read property lists (synced records, the
// sync ledger, imported iTerm2 colour presets), passed on to libplist, which
// is loaded when the first list is read. Without it no list is ever read:
// every list reads as none, and no node exists for the other calls to get.
#include <plist/plist.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kPlist = "libplist-2.0.so.3";
}  // namespace

#define NORVO_PLIST_CALL(name, fallback, ...) NORVO_LAZY_CALL(kPlist, name, fallback, __VA_ARGS__)

extern "C" {

void plist_from_memory(const char* data, uint32_t length, plist_t* plist) {
  static const auto real =
      reinterpret_cast<decltype(&::plist_from_memory)>(::norvo::lazylib::symbol(kPlist, "plist_from_memory"));
  if (real == nullptr) {
    *plist = nullptr;
    return;
  }
  real(data, length, plist);
}
void plist_to_bin(plist_t plist, char** bin, uint32_t* length) {
  NORVO_PLIST_CALL(plist_to_bin, void(), plist, bin, length);
}
void plist_free(plist_t plist) { NORVO_PLIST_CALL(plist_free, void(), plist); }
plist_t plist_copy(plist_t node) { NORVO_PLIST_CALL(plist_copy, nullptr, node); }
plist_type plist_get_node_type(plist_t node) { NORVO_PLIST_CALL(plist_get_node_type, PLIST_NONE, node); }

uint32_t plist_array_get_size(plist_t node) { NORVO_PLIST_CALL(plist_array_get_size, 0, node); }
plist_t plist_array_get_item(plist_t node, uint32_t n) { NORVO_PLIST_CALL(plist_array_get_item, nullptr, node, n); }
uint32_t plist_dict_get_size(plist_t node) { NORVO_PLIST_CALL(plist_dict_get_size, 0, node); }
plist_t plist_dict_get_item(plist_t node, const char* key) {
  NORVO_PLIST_CALL(plist_dict_get_item, nullptr, node, key);
}
void plist_dict_new_iter(plist_t node, plist_dict_iter* iter) {
  NORVO_PLIST_CALL(plist_dict_new_iter, void(), node, iter);
}
void plist_dict_next_item(plist_t node, plist_dict_iter iter, char** key, plist_t* value) {
  NORVO_PLIST_CALL(plist_dict_next_item, void(), node, iter, key, value);
}

void plist_get_bool_val(plist_t node, uint8_t* value) { NORVO_PLIST_CALL(plist_get_bool_val, void(), node, value); }
void plist_get_uint_val(plist_t node, uint64_t* value) { NORVO_PLIST_CALL(plist_get_uint_val, void(), node, value); }
void plist_get_real_val(plist_t node, double* value) { NORVO_PLIST_CALL(plist_get_real_val, void(), node, value); }
void plist_get_string_val(plist_t node, char** value) { NORVO_PLIST_CALL(plist_get_string_val, void(), node, value); }
const char* plist_get_string_ptr(plist_t node, uint64_t* length) {
  NORVO_PLIST_CALL(plist_get_string_ptr, nullptr, node, length);
}
const char* plist_get_data_ptr(plist_t node, uint64_t* length) {
  NORVO_PLIST_CALL(plist_get_data_ptr, nullptr, node, length);
}

}  // extern "C"
