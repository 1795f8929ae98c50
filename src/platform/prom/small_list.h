// SmallList: a sequence that keeps its first element inline.
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace prom {

// SmallList is a sequence that keeps its first element in the object itself
// and any further ones in a vector. Samples nearly always carry a single
// label, and a large collection yields tens of thousands of them: holding
// that label inline spares an allocation and a free per sample, and moving
// the list stays as cheap as moving one element and an empty vector.
//
// Iterators and references are invalidated by any change of size.
template <typename T>
class SmallList {
  template <typename List, typename Value>
  class basic_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    basic_iterator() = default;
    basic_iterator(List* list, std::size_t index) : list_(list), index_(index) {}
    // A mutable iterator converts to a constant one.
    template <typename OtherList, typename OtherValue>
      requires std::is_const_v<Value> && (!std::is_const_v<OtherValue>)
    basic_iterator(const basic_iterator<OtherList, OtherValue>& other)
        : list_(other.list_), index_(other.index_) {}

    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    reference operator[](difference_type n) const { return *(*this + n); }
    basic_iterator& operator++() { ++index_; return *this; }
    basic_iterator operator++(int) { auto old = *this; ++index_; return old; }
    basic_iterator& operator--() { --index_; return *this; }
    basic_iterator operator--(int) { auto old = *this; --index_; return old; }
    basic_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    basic_iterator& operator-=(difference_type n) { return *this += -n; }
    friend basic_iterator operator+(basic_iterator it, difference_type n) { return it += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator it) { return it += n; }
    friend basic_iterator operator-(basic_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
      return a.index_ == b.index_;
    }
    friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    template <typename, typename>
    friend class basic_iterator;
    List* list_ = nullptr;
    std::size_t index_ = 0;
  };

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = basic_iterator<SmallList, T>;
  using const_iterator = basic_iterator<const SmallList, const T>;

  SmallList() = default;
  SmallList(const SmallList&) = default;
  SmallList& operator=(const SmallList&) = default;
  // A moved-from list is empty.
  SmallList(SmallList&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : first_(std::move(other.first_)),
        rest_(std::move(other.rest_)),
        empty_(std::exchange(other.empty_, true)) {}
  SmallList& operator=(SmallList&& other) noexcept(std::is_nothrow_move_assignable_v<T>) {
    first_ = std::move(other.first_);
    rest_ = std::move(other.rest_);
    empty_ = std::exchange(other.empty_, true);
    return *this;
  }
  SmallList(std::initializer_list<T> values) {
    for (const auto& value : values) push_back(value);
  }
  template <typename It>
  SmallList(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  size_type size() const { return empty_ ? 0 : 1 + rest_.size(); }
  bool empty() const { return empty_; }

  reference operator[](size_type i) { return i == 0 ? first_ : rest_[i - 1]; }
  const_reference operator[](size_type i) const { return i == 0 ? first_ : rest_[i - 1]; }
  const_reference at(size_type i) const {
    if (i >= size()) throw std::out_of_range("SmallList::at");
    return (*this)[i];
  }
  reference front() { return first_; }
  const_reference front() const { return first_; }
  reference back() { return (*this)[size() - 1]; }
  const_reference back() const { return (*this)[size() - 1]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Reserves room for `count` elements in all, so that pushing them
  // allocates at most once.
  void reserve(size_type count) {
    if (count > 1) rest_.reserve(count - 1);
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  reference emplace_back(Args&&... args) {
    if (empty_) {
      first_ = T(std::forward<Args>(args)...);
      empty_ = false;
      return first_;
    }
    return rest_.emplace_back(std::forward<Args>(args)...);
  }

  template <typename It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  void clear() {
    first_ = T();
    rest_.clear();
    empty_ = true;
  }

  friend bool operator==(const SmallList& a, const SmallList& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  T first_{};
  std::vector<T> rest_;
  bool empty_ = true;
};

}  // namespace prom
