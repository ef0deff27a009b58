// General-purpose utilities: results that collect errors, string splitting,
// first-match search over lists, and immutable ordered sets of integers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace MyLib {

namespace Result {

/// Ok (f x) when f returns; Error holding whatever f threw.
template <class F, class X>
auto catch_(F&& f, X&& x)
    -> std::expected<std::invoke_result_t<F, X>, std::exception_ptr> {
  try {
    return std::invoke(std::forward<F>(f), std::forward<X>(x));
  } catch (...) {
    return std::unexpected(std::current_exception());
  }
}

/// A reversed accumulator of results: Ok holding the values seen so far, or,
/// once an Error has been seen, Error holding the errors seen so far. The
/// lists it gives hold the newest element first.
template <class T, class E>
class Rev_acc {
 public:
  /// Ok holding the empty list.
  Rev_acc() = default;

  /// Whether no Error has been added.
  bool ok() const { return ok_; }

  /// The accumulated result, newest first (reversed in place, nothing copied).
  std::expected<std::vector<T>, std::vector<E>> result() && {
    if (ok_) {
      std::reverse(values_.begin(), values_.end());
      return std::move(values_);
    }
    std::reverse(errors_.begin(), errors_.end());
    return std::unexpected(std::move(errors_));
  }

 private:
  template <class T2, class E2>
  friend Rev_acc<T2, E2> combine_rev(std::expected<T2, E2> r, Rev_acc<T2, E2> acc);

  // Kept oldest first, so that adding is a push_back.
  bool ok_ = true;
  std::vector<T> values_;
  std::vector<E> errors_;
};

/// acc with r added: a value is put in front of the values while no error has
/// been seen and dropped after; the first error drops the values; every error
/// is put in front of the errors.
template <class T, class E>
Rev_acc<T, E> combine_rev(std::expected<T, E> r, Rev_acc<T, E> acc) {
  if (r) {
    if (acc.ok_) acc.values_.push_back(std::move(*r));
  } else {
    if (acc.ok_) acc.values_.clear();
    acc.ok_ = false;
    acc.errors_.push_back(std::move(r.error()));
  }
  return acc;
}

/// Ok holding all values in reverse list order when no element is an Error;
/// else Error holding the errors of all Error elements in reverse list order.
template <class T, class E>
std::expected<std::vector<T>, std::vector<E>> combine_lst_rev(
    std::vector<std::expected<T, E>> rs) {
  Rev_acc<T, E> acc;
  for (auto& r : rs) acc = combine_rev(std::move(r), std::move(acc));
  return std::move(acc).result();
}

/// Both values paired; or the error lists joined, a's before b's.
template <class A, class B, class E>
std::expected<std::pair<A, B>, std::vector<E>> combine_tup(
    std::expected<A, std::vector<E>> a, std::expected<B, std::vector<E>> b) {
  if (a && b) return std::pair<A, B>(std::move(*a), std::move(*b));
  std::vector<E> errors;
  if (!a) errors = std::move(a.error());
  if (!b) errors.insert(errors.end(), std::make_move_iterator(b.error().begin()),
                        std::make_move_iterator(b.error().end()));
  return std::unexpected(std::move(errors));
}

/// Ok (f v) for Ok v; Error (g e) for Error e.
template <class F, class G, class T, class E>
auto map_both(F&& f, G&& g, std::expected<T, E> r)
    -> std::expected<std::invoke_result_t<F, T>, std::invoke_result_t<G, E>> {
  if (r) return std::invoke(std::forward<F>(f), std::move(*r));
  return std::unexpected(std::invoke(std::forward<G>(g), std::move(r.error())));
}

/// The same case holding its list reversed.
template <class T, class E>
std::expected<std::vector<T>, std::vector<E>> list_rev(
    std::expected<std::vector<T>, std::vector<E>> r) {
  auto reverse = [](auto v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  return map_both(reverse, reverse, std::move(r));
}

/// The binding operators.
namespace Syntax {

/// map: Ok (f v) for Ok v; an Error unchanged, f not called.
template <class T, class E, class F>
auto let_plus(std::expected<T, E> r, F&& f) -> std::expected<std::invoke_result_t<F, T>, E> {
  if (r) return std::invoke(std::forward<F>(f), std::move(*r));
  return std::unexpected(std::move(r.error()));
}

/// bind: f v for Ok v; an Error unchanged, f not called.
template <class T, class E, class F>
auto let_star(std::expected<T, E> r, F&& f) -> std::invoke_result_t<F, T> {
  if (r) return std::invoke(std::forward<F>(f), std::move(*r));
  return std::unexpected(std::move(r.error()));
}

/// The pair of two results, as combine_tup.
template <class A, class B, class E>
auto and_star(std::expected<A, std::vector<E>> a, std::expected<B, std::vector<E>> b) {
  return combine_tup(std::move(a), std::move(b));
}

}  // namespace Syntax
}  // namespace Result

namespace String {

/// The bytes before and after the first c; nothing when c does not occur.
std::optional<std::pair<std::string_view, std::string_view>> split_once(
    char c, std::string_view s);

/// Whether s is not empty and begins with c.
bool starts_with_char(char c, std::string_view s);

}  // namespace String

namespace List {

/// The first present result of f over the list, in list order; f is not
/// called on the elements after it.
template <class F, class Range>
auto find_map_opt(F&& f, const Range& l)
    -> std::invoke_result_t<F, decltype(*std::begin(l))> {
  for (const auto& x : l)
    if (auto y = std::invoke(f, x)) return y;
  return std::nullopt;
}

}  // namespace List

/// An immutable ordered set of integers: every operation returns a new set
/// and leaves its operands unchanged, so a set can be shared freely.
class IntSet {
 public:
  /// The empty set.
  static IntSet empty();

  /// Whether x is an element.
  bool mem(int64_t x) const;
  /// The set with x added; this very set when x is already there.
  IntSet add(int64_t x) const;
  /// The set without x; this very set when x is absent.
  IntSet remove(int64_t x) const;
  /// The elements of this set that are not in b.
  IntSet diff(const IntSet& b) const;
  /// Whether the set has no element.
  bool is_empty() const { return elements_->empty(); }

  /// f(element, acc) over the elements in ascending order.
  template <class Acc, class F>
  Acc fold(F&& f, Acc acc) const {
    for (int64_t x : *elements_) acc = std::invoke(f, x, std::move(acc));
    return acc;
  }

  /// Whether two sets are the very same value (not merely equal).
  friend bool identical(const IntSet& a, const IntSet& b) {
    return a.elements_ == b.elements_;
  }
  /// Whether two sets hold the same elements.
  friend bool operator==(const IntSet& a, const IntSet& b) {
    return *a.elements_ == *b.elements_;
  }

 private:
  using Elements = std::vector<int64_t>;  // ascending, no repeats
  explicit IntSet(std::shared_ptr<const Elements> e) : elements_(std::move(e)) {}
  std::shared_ptr<const Elements> elements_;
};

}  // namespace MyLib
