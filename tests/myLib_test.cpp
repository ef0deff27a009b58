/*
 * Exercises a small functional helper library: combinators over std::expected, string splitting,
 * an optional-returning list search and an integer set. The table-driven tests build inputs and
 * expected values with short factory functions and compare whole std::expected values in a loop,
 * so a row checks the side and its contents together. Accumulators are handed on by moving them
 * into a call and storing what it returns. Callbacks record their calls in locals captured by
 * reference, which shows when a function was skipped or a search stopped early.
 */
#include "myLib.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MyLib::IntSet;
namespace Result = MyLib::Result;

using R = std::expected<int, std::string>;
using Rs = std::expected<std::vector<int>, std::vector<std::string>>;
using Errs = std::vector<std::string>;
using L = std::expected<int, Errs>;

R ok(int v) { return v; }
R err(std::string e) { return std::unexpected(std::move(e)); }
Rs oks(std::vector<int> v) { return v; }
Rs errs(Errs e) { return std::unexpected(std::move(e)); }

// Feeds the results to combine_rev one at a time, starting from an empty accumulator, so that the
// stepwise route can be compared with combine_lst_rev. Each step gives the accumulator away and
// must store the returned one before the next step; the final result() consumes it as an rvalue.
Rs fold_rev(const std::vector<R>& rs) {
  Result::Rev_acc<int, std::string> acc;
  for (const R& r : rs) acc = Result::combine_rev(r, std::move(acc));
  return std::move(acc).result();
}

// A single error discards all values, including those that come after it: ok(1), err x, ok(2), err
// y gives only {y, x}. An empty input is a success holding an empty list, not an error.
TEST(Result, CombineRevAndCombineLstRevCollectNewestFirst) {
  const struct {
    std::vector<R> in;
    Rs out;
  } cases[] = {
      {{}, oks({})},
      {{ok(1), ok(2)}, oks({2, 1})},
      {{ok(1), err("x"), ok(2), err("y")}, errs({"y", "x"})},
      {{err("e1"), ok(2), err("e3")}, errs({"e3", "e1"})},
      {{ok(1), ok(2), err("e")}, errs({"e"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_rev(c.in), c.out);
    EXPECT_EQ(Result::combine_lst_rev(c.in), c.out);
  }
}

// The error state is permanent: the ok(2) added after the error must not bring ok() back to true.
TEST(Result, RevAccTellsWhetherAnErrorWasSeen) {
  Result::Rev_acc<int, std::string> acc;
  EXPECT_TRUE(acc.ok());
  acc = Result::combine_rev(ok(1), std::move(acc));
  EXPECT_TRUE(acc.ok());
  acc = Result::combine_rev(err("e"), std::move(acc));
  EXPECT_FALSE(acc.ok());
  acc = Result::combine_rev(ok(2), std::move(acc));
  EXPECT_FALSE(acc.ok());
}

TEST(Result, CombineTupJoinsErrorListsFirstBeforeSecond) {
  using P = std::expected<std::pair<int, int>, Errs>;
  const L a_ok = 1, b_ok = 2;
  // The first error list has two entries so that the joined row, {a1, a2, b1}, shows that whole
  // lists are concatenated in argument order.
  const L a_err = std::unexpected(Errs{"a1", "a2"}), b_err = std::unexpected(Errs{"b1"});
  const struct {
    L a, b;
    P out;
  } cases[] = {
      {a_ok, b_ok, std::pair(1, 2)},
      {a_ok, b_err, std::unexpected(Errs{"b1"})},
      {a_err, b_ok, std::unexpected(Errs{"a1", "a2"})},
      {a_err, b_err, std::unexpected(Errs{"a1", "a2", "b1"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Result::combine_tup(c.a, c.b), c.out);
    // The operator form has to agree with combine_tup on each row, so both share one table.
    EXPECT_EQ(Result::Syntax::and_star(c.a, c.b), c.out);
  }
}

// Pairing three results nests to the left. The errors still come out as one flat list, while the
// values keep the nested shape ((1, 2), 3).
TEST(Result, ThreeResultsPairedAsABThenCKeepTheirOrder) {
  using Result::Syntax::and_star;
  const L a = std::unexpected(Errs{"a"}), b = std::unexpected(Errs{"b"}),
          c = std::unexpected(Errs{"c"});
  EXPECT_EQ(and_star(and_star(a, b), c).error(), (Errs{"a", "b", "c"}));
  // A success in the middle contributes nothing and leaves no gap between the errors around it.
  EXPECT_EQ(and_star(and_star(a, L(2)), c).error(), (Errs{"a", "c"}));
  const auto all = and_star(and_star(L(1), L(2)), L(3));
  // This must stop the test on failure, because dereferencing a std::expected that holds an error
  // is undefined.
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::pair(std::pair(1, 2), 3));
}

// One counter serves both callbacks. It stays at 0 through the two error inputs and reaches 3
// after the three successful ones; the call that returns "neg" counts too, since its input was a
// value.
TEST(Result, BindingOperatorsSkipTheirFunctionOnError) {
  int calls = 0;
  const auto plus = [&](int v) {
    ++calls;
    return v + 1;
  };
  // Unlike plus, whose plain int gets wrapped by let_plus, this callback returns a result itself
  // and can therefore turn a success into an error, as it does for -1.
  const auto star = [&](int v) -> R {
    ++calls;
    return v > 0 ? ok(v * 10) : err("neg");
  };
  EXPECT_EQ(Result::Syntax::let_plus(err("e"), plus), err("e"));
  EXPECT_EQ(Result::Syntax::let_star(err("e"), star), err("e"));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Result::Syntax::let_plus(ok(1), plus), ok(2));
  EXPECT_EQ(Result::Syntax::let_star(ok(1), star), ok(10));
  EXPECT_EQ(Result::Syntax::let_star(ok(-1), star), err("neg"));
  EXPECT_EQ(calls, 3);
}

// The exception is kept as an exception_ptr, so rethrowing it gives back the original type. The
// thrown int shows that the capture is not limited to classes derived from std::exception.
TEST(Result, CatchTurnsAnyExceptionIntoError) {
  int calls = 0;
  const auto twice = [&](int x) {
    ++calls;
    return 2 * x;
  };
  EXPECT_EQ(Result::catch_(twice, 21), 42);
  EXPECT_EQ(calls, 1);

  const auto throws_std = [](int) -> int { throw std::invalid_argument("bad"); };
  const auto throws_int = [](int) -> int { throw 7; };
  const auto r1 = Result::catch_(throws_std, 0);
  const auto r2 = Result::catch_(throws_int, 0);
  // Both checks must end the test on failure, as error() may only be called when no value is held.
  ASSERT_FALSE(r1);
  ASSERT_FALSE(r2);
  EXPECT_THROW(std::rethrow_exception(r1.error()), std::invalid_argument);
  EXPECT_THROW(std::rethrow_exception(r2.error()), int);
}

// Each side has its own function and may change its type: 5 becomes the string "5", and the error
// "abc" becomes its length 3. The counters show that the function for the other side is not run.
TEST(Result, MapBothCallsOneSideOnce) {
  int values = 0, errors = 0;
  const auto f = [&](int v) {
    ++values;
    return std::to_string(v);
  };
  const auto g = [&](std::string e) {
    ++errors;
    return e.size();
  };
  using Out = std::expected<std::string, size_t>;
  EXPECT_EQ(Result::map_both(f, g, ok(5)), Out("5"));
  EXPECT_EQ(Result::map_both(f, g, err("abc")), Out(std::unexpected(3u)));
  EXPECT_EQ(values, 1);
  EXPECT_EQ(errors, 1);
}

TEST(Result, ListRevReversesWhicheverSide) {
  EXPECT_EQ(Result::list_rev(oks({1, 2, 3})), oks({3, 2, 1}));
  EXPECT_EQ(Result::list_rev(errs({"a", "b"})), errs({"b", "a"}));
  EXPECT_EQ(Result::list_rev(oks({})), oks({}));
}

// The separator itself is dropped, and the blanks around it stay in the pieces. Later separators
// belong to the second piece, so "a--b" gives "a" and "-b". A lone "-" gives two empty pieces,
// which differs from nullopt for text without a separator.
TEST(String, SplitOnceCutsAtTheFirstSeparator) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  const struct {
    std::string_view in;
    Split out;
  } cases[] = {
      {"3 - key = a-b", std::pair("3 ", " key = a-b")},
      {"-rest", std::pair("", "rest")},
      {"front-", std::pair("front", "")},
      {"-", std::pair("", "")},
      {"a--b", std::pair("a", "-b")},
      {"none", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MyLib::String::split_once('-', c.in), c.out) << c.in;
}

// Leading blanks are not skipped, so " #" fails, and empty text is simply false.
TEST(String, StartsWithCharLooksAtTheFirstByteOnly) {
  EXPECT_FALSE(MyLib::String::starts_with_char('#', ""));
  EXPECT_TRUE(MyLib::String::starts_with_char('#', "#"));
  EXPECT_TRUE(MyLib::String::starts_with_char('#', "# x"));
  EXPECT_FALSE(MyLib::String::starts_with_char('#', " #"));
}

// The inputs seen by the callback are recorded. 4 is the first hit and gives 400; 6 and 8 would
// also match but must not be tried.
TEST(List, FindMapOptStopsAtTheFirstHit) {
  std::vector<int> tried;
  const auto f = [&](int x) -> std::optional<int> {
    tried.push_back(x);
    if (x % 2 == 0) return x * 100;
    return std::nullopt;
  };
  EXPECT_EQ(MyLib::List::find_map_opt(f, std::vector{1, 3, 4, 6, 8}), 400);
  EXPECT_EQ(tried, (std::vector{1, 3, 4}));

  // The callback appends to the same vector, so the earlier entries have to go before the next
  // search is checked.
  tried.clear();
  EXPECT_EQ(MyLib::List::find_map_opt(f, std::vector{1, 3}), std::nullopt);
  EXPECT_EQ(tried, (std::vector{1, 3}));
  EXPECT_EQ(MyLib::List::find_map_opt(f, std::vector<int>{}), std::nullopt);
}

// Lists a set in the order fold visits it, which lets the tests check contents and order with one
// vector comparison.
std::vector<int64_t> elements(const IntSet& s) {
  return s.fold(
      [](int64_t x, std::vector<int64_t> acc) {
        acc.push_back(x);
        return acc;
      },
      std::vector<int64_t>{});
}

// The numbers are added out of order on purpose. The second fold depends on order as well: the
// accumulator runs 0, -2, -17, -165, -1643.
TEST(IntSet, FoldVisitsInAscendingOrder) {
  const IntSet s = IntSet::empty().add(7).add(3).add(5).add(-2);
  EXPECT_EQ(elements(s), (std::vector<int64_t>{-2, 3, 5, 7}));
  EXPECT_EQ(elements(IntSet::empty()), std::vector<int64_t>{});
  // Each call gets the accumulator of the one before.
  EXPECT_EQ(s.fold([](int64_t x, int64_t acc) { return acc * 10 + x; }, int64_t{0}),
            ((-2 * 10 + 3) * 10 + 5) * 10 + 7);
}

// Adding a present element or removing an absent one leaves an equal set. diff ignores elements
// that the left side lacks, such as 9.
TEST(IntSet, MembershipAddRemoveAndDiff) {
  const IntSet s = IntSet::empty().add(1).add(2).add(3);
  EXPECT_TRUE(s.mem(2));
  EXPECT_FALSE(s.mem(4));
  EXPECT_EQ(elements(s.remove(2)), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(s.add(2), s);
  EXPECT_EQ(s.remove(9), s);
  EXPECT_TRUE(s.diff(s).is_empty());
  EXPECT_EQ(elements(s.diff(IntSet::empty().add(2).add(9))), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(IntSet::empty().diff(s), IntSet::empty());
  EXPECT_TRUE(IntSet::empty().is_empty());
}

// add and remove return a new set and leave their source as it was. identical is stricter than ==:
// it holds for a copy and for an add or remove that changes nothing, but not for a set with the
// same elements built separately.
TEST(IntSet, SetsAreImmutableValues) {
  const IntSet old = IntSet::empty().add(4).add(8);
  const IntSet added = old.add(6);
  const IntSet removed = old.remove(4);
  EXPECT_EQ(elements(old), (std::vector<int64_t>{4, 8}));
  EXPECT_EQ(elements(added), (std::vector<int64_t>{4, 6, 8}));
  EXPECT_EQ(elements(removed), (std::vector<int64_t>{8}));

  const IntSet copy = old;
  const IntSet equal = IntSet::empty().add(8).add(4);
  EXPECT_TRUE(identical(old, copy));
  EXPECT_TRUE(identical(old, old.add(4)));
  EXPECT_TRUE(identical(old, old.remove(5)));
  EXPECT_EQ(old, equal);
  EXPECT_FALSE(identical(old, equal));
  // Adding 6 and removing it again restores the elements {4, 8}, yet the result is not identical
  // to the set it came from.
  EXPECT_FALSE(identical(old, added.remove(6)));
}

}  // namespace
