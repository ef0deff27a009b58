/*
 * Splits strings into views and implements integer sets over shared, sorted vectors. Lookups use
 * binary search, and a change is made on a new vector, so sets sharing the old one keep their
 * contents.
 */
#include "myLib.h"

namespace MyLib {

namespace String {

std::optional<std::pair<std::string_view, std::string_view>> split_once(char c,
                                                                         std::string_view s) {
  // Splits at the first match: "a=b=c" at '=' gives "a" and "b=c". Both parts point into s and are
  // valid only as long as its bytes.
  const size_t at = s.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(s.substr(0, at), s.substr(at + 1));
}

bool starts_with_char(char c, std::string_view s) { return !s.empty() && s.front() == c; }

}  // namespace String

IntSet IntSet::empty() {
  static const IntSet none(std::make_shared<const Elements>());
  return none;
}

bool IntSet::mem(int64_t x) const {
  return std::binary_search(elements_->begin(), elements_->end(), x);
}

IntSet IntSet::add(int64_t x) const {
  if (mem(x)) return *this;
  auto e = std::make_shared<Elements>(*elements_);
  // Inserting at the lower bound keeps the ascending order that mem relies on.
  e->insert(std::lower_bound(e->begin(), e->end(), x), x);
  return IntSet(std::move(e));
}

IntSet IntSet::remove(int64_t x) const {
  if (!mem(x)) return *this;
  auto e = std::make_shared<Elements>(*elements_);
  e->erase(std::lower_bound(e->begin(), e->end(), x));
  return IntSet(std::move(e));
}

IntSet IntSet::diff(const IntSet& b) const {
  auto e = std::make_shared<Elements>();
  std::set_difference(elements_->begin(), elements_->end(), b.elements_->begin(),
                      b.elements_->end(), std::back_inserter(*e));
  return IntSet(std::move(e));
}

}  // namespace MyLib
