#include "pretty.h"

#include <algorithm>
#include <memory>

#include "text.h"
#include "unix.h"

namespace Pretty {

namespace {

// A size that stands for "does not fit anywhere".
constexpr int64_t infinity = 1000000010;

}  // namespace

// The layout engine is the classic scan-and-print algorithm: tokens wait in
// a queue until the size of each box and hint (the material up to the next
// hint or the box's end) is known, or until so much is pending that it cannot
// fit anyway; then they are printed with the known sizes.

Formatter::Formatter(Sink sink, std::function<void()> on_flush)
    : sink_(std::move(sink)), on_flush_(std::move(on_flush)) {
  reset();
}

void Formatter::reset() {
  queue_base_ += queue_.size();
  queue_.clear();
  left_total_ = 1;
  right_total_ = 1;
  scan_stack_.assign(1, Scan{-1, Kind::text, 0});
  format_stack_.clear();
  current_indent_ = 0;
  depth_ = 0;
  space_left_ = margin;
  // The system box that holds everything outside the caller's boxes.
  ++depth_;
  scan_push(false, Token{Kind::begin, -right_total_, 0, {}, 0, 0, Box::system});
}

void Formatter::open_box(int indent) {
  ++depth_;
  scan_push(false, Token{Kind::begin, -right_total_, 0, {}, indent, 0, Box::compacting});
}

void Formatter::open_vbox(int indent) {
  ++depth_;
  scan_push(false, Token{Kind::begin, -right_total_, 0, {}, indent, 0, Box::vertical});
}

void Formatter::close_box() {
  if (depth_ <= 1) return;
  enqueue(Token{Kind::end, 0, 0, {}, 0, 0, Box::compacting});
  set_size(true);
  set_size(false);
  --depth_;
}

void Formatter::text(std::string_view s) { text_as(static_cast<int>(s.size()), s); }

void Formatter::text_as(int width, std::string_view s) {
  enqueue(Token{Kind::text, width, width, std::string(s), 0, 0, Box::compacting});
  advance();
}

void Formatter::integer(int64_t n) { text(std::to_string(n)); }

void Formatter::break_hint(int nspaces, int offset) {
  scan_push(true, Token{Kind::hint, -right_total_, nspaces, {}, nspaces, offset, Box::compacting});
}

void Formatter::force_newline() {
  enqueue(Token{Kind::newline, 0, 0, {}, 0, 0, Box::compacting});
  advance();
}

void Formatter::flush() {
  while (depth_ > 1) close_box();
  right_total_ = infinity;
  advance();
  reset();
  if (on_flush_) on_flush_();
}

void Formatter::enqueue(Token t) {
  right_total_ += t.length;
  queue_.push_back(std::move(t));
}

// Prints the tokens at the head of the queue whose size is known, or that
// cannot fit in the rest of the line whatever their size turns out to be.
void Formatter::advance() {
  while (!queue_.empty()) {
    Token& t = queue_.front();
    const int64_t pending = right_total_ - left_total_;
    if (t.size < 0 && pending < space_left_) return;
    const int64_t size = t.size < 0 ? infinity : t.size;
    const Token token = std::move(t);
    queue_.pop_front();
    ++queue_base_;
    format(token, size);
    left_total_ += token.length;
  }
}

void Formatter::scan_push(bool is_break, Token t) {
  const Kind kind = t.kind;
  enqueue(std::move(t));
  if (is_break) set_size(true);
  scan_stack_.push_back(Scan{right_total_, kind, queue_base_ + queue_.size() - 1});
}

// Fixes the size of the innermost pending hint (is_break) or box (!is_break)
// now that its material has ended.
void Formatter::set_size(bool is_break) {
  const Scan top = scan_stack_.back();
  if (top.left_total < left_total_) {
    scan_stack_.assign(1, Scan{-1, Kind::text, 0});
    return;
  }
  const bool matches = is_break ? top.kind == Kind::hint : top.kind == Kind::begin;
  if (!matches) return;
  // A token already printed keeps the size it was printed with.
  if (top.token >= queue_base_) {
    Token& t = queue_[top.token - queue_base_];
    t.size = right_total_ + t.size;
  }
  scan_stack_.pop_back();
}

void Formatter::format(const Token& t, int64_t size) {
  switch (t.kind) {
    case Kind::text:
      space_left_ -= static_cast<int>(size);
      emit(t.text);
      is_new_line_ = false;
      return;
    case Kind::begin: {
      if (margin - space_left_ > max_indent) force_break_line();
      const int width = space_left_ - t.nspaces;
      Box box = t.box;
      if (box != Box::vertical && size <= space_left_) box = Box::fits;
      format_stack_.push_back(Frame{box, width});
      return;
    }
    case Kind::end:
      if (!format_stack_.empty()) format_stack_.pop_back();
      return;
    case Kind::newline:
      if (format_stack_.empty())
        emit("\n");
      else
        new_line(format_stack_.back().width, 0);
      return;
    case Kind::hint: {
      if (format_stack_.empty()) return;
      const auto [box, width] = format_stack_.back();
      const bool too_long = size > space_left_;
      bool breaks = false;
      switch (box) {
        case Box::fits: breaks = false; break;
        case Box::vertical: breaks = true; break;
        case Box::system: breaks = too_long; break;
        case Box::compacting:
          breaks = !is_new_line_ &&
                   (too_long || current_indent_ > margin - width + t.offset);
          break;
      }
      if (breaks) {
        new_line(width, t.offset);
      } else {
        space_left_ -= t.nspaces;
        blanks(t.nspaces);
      }
      return;
    }
  }
}

void Formatter::new_line(int width, int offset) {
  emit("\n");
  is_new_line_ = true;
  current_indent_ = std::min(max_indent, margin - width + offset);
  space_left_ = margin - current_indent_;
  blanks(current_indent_);
}

// A box cannot open right of the maximum indentation: break the line first,
// unless the enclosing box is laid out flat.
void Formatter::force_break_line() {
  if (format_stack_.empty()) {
    emit("\n");
    return;
  }
  const auto [box, width] = format_stack_.back();
  if (width > space_left_ && box != Box::fits) new_line(width, 0);
}

void Formatter::emit(std::string_view s) {
  if (!s.empty()) sink_(s);
}

void Formatter::blanks(int n) {
  if (n > 0) sink_(std::string(static_cast<size_t>(n), ' '));
}

std::string to_string(const Printer& print) {
  std::string out;
  Formatter f([&out](std::string_view s) { out += s; });
  print(f);
  f.flush();
  return out;
}

namespace {

Formatter make_standard(int fd) {
  auto buffer = std::make_shared<std::string>();
  return Formatter([buffer](std::string_view s) { *buffer += s; },
                   [buffer, fd] {
                     std::string pending = std::move(*buffer);
                     buffer->clear();
                     Unix::write_all(fd, pending);
                   });
}

}  // namespace

Formatter& std_formatter() {
  static Formatter f = make_standard(1);
  return f;
}

Formatter& err_formatter() {
  static Formatter f = make_standard(2);
  return f;
}

void flush_standard_outputs() {
  std_formatter().flush();
  err_formatter().flush();
}

Printer integer(int64_t n) {
  return [n](Formatter& f) { f.integer(n); };
}

Printer floating(double x) {
  return [x](Formatter& f) { f.text(Text::float_repr(x)); };
}

Printer quoted(std::string_view s) {
  return [q = Text::quoted(s)](Formatter& f) { f.text(q); };
}

void constructor(Formatter& f, std::string_view name, const Printer& value) {
  f.text("(");
  f.open_box(2);
  f.text(name);
  f.space();
  value(f);
  f.close_box();
  f.text(")");
}

void constructor(Formatter& f, std::string_view name, std::initializer_list<Printer> values) {
  f.text("(");
  f.open_box(2);
  f.text(std::string(name) + " (");
  f.cut();
  separated(f, values, ",", [](Formatter& g, const Printer& v) { v(g); });
  f.cut();
  f.text("))");
  f.close_box();
}

namespace {

void print_field(Formatter& f, const Field& field) {
  f.open_box(0);
  f.text(field.label);
  f.text(" =");
  f.space();
  field.value(f);
  f.close_box();
}

void print_fields(Formatter& f, std::initializer_list<Field> fields) {
  separated(f, fields, ";", print_field);
}

}  // namespace

void named_fields(Formatter& f, std::string_view name, std::initializer_list<Field> fields) {
  f.open_box(2);
  f.text(std::string(name) + " {");
  f.cut();
  print_fields(f, fields);
  f.close_box();
  f.text("}");
}

void record(Formatter& f, std::initializer_list<Field> fields) {
  f.open_box(2);
  f.text("{ ");
  print_fields(f, fields);
  f.space();
  f.text("}");
  f.close_box();
}

void tuple(Formatter& f, std::initializer_list<Printer> elements) {
  f.text("(");
  f.open_box(0);
  separated(f, elements, ",", [](Formatter& g, const Printer& e) { e(g); });
  f.close_box();
  f.text(")");
}

}  // namespace Pretty
