// A listing's entries as the model and the views that show them share
// them, and the entries a pane shows as indexes into one listing.
//
// A folder of ten thousand entries is listed once and shown, sorted and
// filtered many times; copying its entries for each view of them took as
// long as sorting them (the copies' memory, a fresh page at a time). So a
// FileList holds its entries behind a shared pointer and never changes them,
// and ShownItems keeps the list it shows alive and its order as indexes:
// both are cheap to copy and equal when their entries are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "filebrowser/file_item.h"

namespace norvo::filebrowser {

class FileList {
 public:
  using const_iterator = std::vector<FileItem>::const_iterator;

  FileList() = default;
  FileList(std::vector<FileItem> items);  // NOLINT: a listing is its entries
  FileList(std::initializer_list<FileItem> items) : FileList(std::vector<FileItem>(items)) {}

  const std::vector<FileItem>& all() const;
  operator const std::vector<FileItem>&() const { return all(); }  // NOLINT: read as the entries

  std::size_t size() const { return all().size(); }
  bool empty() const { return all().empty(); }
  const FileItem& operator[](std::size_t i) const { return all()[i]; }
  const FileItem& front() const { return all().front(); }
  const FileItem& back() const { return all().back(); }
  const_iterator begin() const { return all().begin(); }
  const_iterator end() const { return all().end(); }

  friend bool operator==(const FileList& a, const FileList& b) { return a.items_ == b.items_ || a.all() == b.all(); }

 private:
  std::shared_ptr<const std::vector<FileItem>> items_;  // none while empty
};

class ShownItems {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileItem;
    using difference_type = std::ptrdiff_t;
    using pointer = const FileItem*;
    using reference = const FileItem&;
    const_iterator() = default;
    const_iterator(const ShownItems* shown, std::size_t at) : shown_(shown), at_(at) {}
    reference operator*() const { return (*shown_)[at_]; }
    pointer operator->() const { return &(*shown_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    const ShownItems* shown_ = nullptr;
    std::size_t at_ = 0;
  };

  ShownItems() = default;
  // The entries of `list` at `order`, each index less than its size.
  ShownItems(FileList list, std::vector<std::uint32_t> order) : list_(std::move(list)), order_(std::move(order)) {}
  // Entries given as they are shown, in that order.
  ShownItems(std::vector<FileItem> items);  // NOLINT: entries in their order
  ShownItems(std::initializer_list<FileItem> items) : ShownItems(std::vector<FileItem>(items)) {}

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const FileItem& operator[](std::size_t i) const { return list_[order_[i]]; }
  const FileItem& front() const { return (*this)[0]; }
  const FileItem& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The entries themselves, in shown order.
  std::vector<FileItem> copied() const;

  friend bool operator==(const ShownItems& a, const ShownItems& b);

 private:
  FileList list_;
  std::vector<std::uint32_t> order_;
};

}  // namespace norvo::filebrowser
