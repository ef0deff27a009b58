// The pretty-printer: compacting and vertical boxes, break hints, forced
// newlines and flushes laid out within a margin of 78 columns and a maximum
// indentation of 68; and the printed forms of values built on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Pretty {

inline constexpr int margin = 78;
inline constexpr int max_indent = 68;

/// One pretty-printer output. Laid-out text goes to the sink; the state (open
/// boxes, current column) persists between messages until a flush.
class Formatter {
 public:
  using Sink = std::function<void(std::string_view)>;

  /// An output that hands its text to `sink`, and calls `on_flush` after
  /// every flush.
  explicit Formatter(Sink sink, std::function<void()> on_flush = {});

  /// Opens a compacting box indented `indent` columns right of the current
  /// column.
  void open_box(int indent);
  /// Opens a vertical box: each of its break hints breaks the line.
  void open_vbox(int indent);
  /// Closes the innermost open box.
  void close_box();
  /// Writes a text piece counted as its length.
  void text(std::string_view s);
  /// Writes a text piece counted as `width` columns.
  void text_as(int width, std::string_view s);
  /// Writes an integer in decimal.
  void integer(int64_t n);
  /// A break hint: `nspaces` blanks, or a line break indented to the box's
  /// indentation plus `offset`.
  void break_hint(int nspaces, int offset);
  void cut() { break_hint(0, 0); }
  void space() { break_hint(1, 0); }
  /// Always breaks the line.
  void force_newline();
  /// Writes out everything pending, closes every open box and returns to
  /// column 0.
  void flush();

 private:
  enum class Box { compacting, vertical, fits, system };
  enum class Kind { text, begin, end, hint, newline };
  struct Token {
    Kind kind;
    int64_t size;    // negative while still unknown
    int64_t length;  // columns the token takes when nothing breaks
    std::string text;
    int nspaces = 0;  // hint: blanks; begin: indentation
    int offset = 0;   // hint: offset on a new line
    Box box = Box::compacting;
  };
  struct Frame {
    Box box;
    int width;
  };
  // A hint or box whose size is still being measured.
  struct Scan {
    int64_t left_total;
    Kind kind;
    size_t token;  // index counted from the first token ever queued
  };

  void enqueue(Token t);
  void advance();
  void format(const Token& t, int64_t size);
  void set_size(bool is_break);
  void scan_push(bool is_break, Token t);
  void reset();
  void new_line(int width, int offset);
  void force_break_line();
  void emit(std::string_view s);
  void blanks(int n);

  Sink sink_;
  std::function<void()> on_flush_;
  std::deque<Token> queue_;
  size_t queue_base_ = 0;  // absolute index of queue_.front()
  std::vector<Scan> scan_stack_;
  std::vector<Frame> format_stack_;
  int64_t left_total_ = 0;
  int64_t right_total_ = 0;
  int space_left_ = margin;
  int current_indent_ = 0;
  int depth_ = 0;
  bool is_new_line_ = true;
};

/// Something that prints itself on an output.
using Printer = std::function<void(Formatter&)>;

/// The text a printer writes on a fresh output, every box closed at the end,
/// no final line feed.
std::string to_string(const Printer& print);

/// The outputs bound to standard output and standard error. Their text is
/// written out at each flush.
Formatter& std_formatter();
Formatter& err_formatter();

/// Writes out what the two standard outputs still hold.
void flush_standard_outputs();

// The printed forms.

/// An integer, a floating-point number, a text in the quoted-string form.
Printer integer(int64_t n);
Printer floating(double x);
Printer quoted(std::string_view s);

/// (Name value): "(", box 2, the name, space, the value, end, ")".
void constructor(Formatter& f, std::string_view name, const Printer& value);
/// (Name (a, b)): "(", box 2, the name and " (", cut, the values separated by
/// "," and space, cut, "))", end.
void constructor(Formatter& f, std::string_view name,
                 std::initializer_list<Printer> values);
/// One named field: box 0, the label, " =", space, the value, end.
struct Field {
  std::string_view label;
  Printer value;
};
/// Name {a = 1; b = 2}: box 2, the name and " {", cut, the fields separated
/// by ";" and space, end, "}".
void named_fields(Formatter& f, std::string_view name,
                  std::initializer_list<Field> fields);
/// { a = 1; b = 2 }: box 2, "{ ", the fields separated by ";" and space,
/// space, "}", end.
void record(Formatter& f, std::initializer_list<Field> fields);
/// (a, b): "(", box 0, the elements separated by "," and space, end, ")".
void tuple(Formatter& f, std::initializer_list<Printer> elements);
/// The items, each by print_item, with the separator text and a space hint
/// between two neighbours.
template <class Range, class Print>
void separated(Formatter& f, const Range& items, std::string_view separator,
               const Print& print_item) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      f.text(separator);
      f.space();
    }
    first = false;
    print_item(f, item);
  }
}

/// [a; b]: box 2, "[", the elements separated by ";" and space, cut, "]", end.
template <class Range, class Print>
void list(Formatter& f, const Range& items, Print print_item) {
  f.open_box(2);
  f.text("[");
  separated(f, items, ";", print_item);
  f.cut();
  f.text("]");
  f.close_box();
}

}  // namespace Pretty
