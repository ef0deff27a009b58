#include "keyMap.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <variant>

#include "unix.h"

namespace KeyMap {

t::t() : t(table{}) {}

t::t(table entries) : table_(std::make_shared<const table>(std::move(entries))) {}

namespace {

using Parser::error_list;
using Parser::parsed_line;

// The inner map's operations, generic in the value type.

template <class V>
const V& find_default(const V& fallback, const key& k, const std::map<key, V>& map) {
  const auto it = map.find(k);
  return it == map.end() ? fallback : it->second;
}

void pp_key(Pretty::Formatter& f, const key& k) {
  f.open_box(0);
  f.text("(");
  f.cut();
  Input::pp_keypress(f, k.first);
  f.text(",");
  f.space();
  f.integer(k.second);
  f.cut();
  f.text(")");
  f.close_box();
}

template <class V, class Print>
void pp_kv(const Print& print_value, Pretty::Formatter& f, const std::pair<const key, V>& kv) {
  f.open_box(0);
  pp_key(f, kv.first);
  f.text(":");
  f.space();
  print_value(f, kv.second);
  f.close_box();
}

// {} alone when empty; else "{", one entry per line indented by 2, "}" on a
// line of its own.
template <class V, class Print>
void pp_map(const Print& print_value, Pretty::Formatter& f, const std::map<key, V>& map) {
  if (map.empty()) {
    f.text("{}");
    return;
  }
  f.open_vbox(2);
  f.text("{");
  f.cut();
  Pretty::separated(f, map, ",", [&print_value](Pretty::Formatter& g, const auto& kv) {
    pp_kv(print_value, g, kv);
  });
  f.break_hint(0, -2);
  f.text("}");
  f.close_box();
}

void pp_actions(Pretty::Formatter& f, const std::vector<action>& actions) {
  Pretty::list(f, actions, [](Pretty::Formatter& g, const action& a) { Operator::pp(g, *a); });
}

// A toggle line's action, numbered once the file has been read, and the
// line's place among the toggle lines from the top.
struct toggle_place {
  Operator::Toggle* toggle;
  int64_t toggle_line;
};

// Toggles numbered from 0 starting at the last toggle line of the file and
// going up: of T toggle lines, the k-th from the top (k from 0) gets T - 1 - k,
// under every key of its line, which all share the one action.
void renumber_toggles(const std::vector<toggle_place>& places, int64_t toggle_lines) {
  for (const toggle_place& p : places) p.toggle->number = toggle_lines - 1 - p.toggle_line;
}

// The per-line results gathered as they come, in one pass. While every line
// is good: the table, each line's action appended (shared) under each of its
// keys in file order, which gives the lists that putting each action in front while
// taking the lines last first gives; the parsed lines themselves are not
// kept. From the first faulty line on: only the errors, in line order, each
// line's as the parser returned them.
class gathered {
 public:
  void add(std::expected<parsed_line, error_list> line) {
    if (!line) {
      if (ok_) drop_table();
      errors_.insert(errors_.end(), std::make_move_iterator(line.error().begin()),
                     std::make_move_iterator(line.error().end()));
    } else if (ok_) {
      add_to_table(std::move(*line));
    }
  }

  load_result result() && {
    if (!ok_) return std::unexpected(std::move(errors_));
    renumber_toggles(toggles_, toggle_lines_);
    return t(std::move(table_));
  }

 private:
  void add_to_table(parsed_line line) {
    const auto shared = std::make_shared<Operator::t>(std::move(line.action));
    if (auto* toggle = std::get_if<Operator::Toggle>(shared.get()))
      toggles_.push_back({toggle, toggle_lines_++});
    for (const Input::keypress value : line.keypresses)
      table_[key{value, line.button}].push_back(shared);
  }

  void drop_table() {
    ok_ = false;
    table_ = {};
    toggles_ = {};
  }

  bool ok_ = true;
  t::table table_;
  std::vector<toggle_place> toggles_;
  int64_t toggle_lines_ = 0;
  error_list errors_;
};

// Numbers the lines that next_line yields from 0, parses every one of them
// and builds the keymap, or gathers the errors in line order.
template <class Next_line>
load_result load_lines(Next_line next_line) {
  gathered acc;
  int64_t index = 0;
  while (const std::optional<std::string_view> line = next_line()) {
    if (auto parsed = Parser::parse_conf_line(index, *line)) acc.add(std::move(*parsed));
    ++index;
  }
  return std::move(acc).result();
}

// The lines of a file, read in large blocks. Each line is a view into the
// buffer that stays valid until the next call.
class Line_reader {
 public:
  explicit Line_reader(int fd) : fd_(fd) {}

  /// The next line without its line feed; nothing at the end of the file.
  std::optional<std::string_view> next() {
    for (;;) {
      const void* nl = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
      if (nl) {
        const size_t end = static_cast<const char*>(nl) - buffer_.data();
        return take(end, end + 1);
      }
      scanned_ = buffer_.size();
      if (at_end_) {
        if (start_ == buffer_.size()) return std::nullopt;
        return take(buffer_.size(), buffer_.size());
      }
      refill();
    }
  }

 private:
  static constexpr size_t block = 1 << 16;

  std::string_view take(size_t end, size_t next_start) {
    const std::string_view line(buffer_.data() + start_, end - start_);
    start_ = scanned_ = next_start;
    return line;
  }

  // Drops the lines handed out and appends one block.
  void refill() {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    const size_t kept = buffer_.size();
    buffer_.resize(kept + block);
    const size_t n = Unix::read_resuming(fd_, reinterpret_cast<std::byte*>(buffer_.data() + kept), block);
    buffer_.resize(kept + n);
    at_end_ = n == 0;
  }

  int fd_;
  std::string buffer_;
  size_t start_ = 0;    // first byte of the next line
  size_t scanned_ = 0;  // bytes from start_ on searched for a line feed
  bool at_end_ = false;
};

// Closes the descriptor on every path; a failing close is ignored.
struct Closer {
  int fd;
  ~Closer() {
    try {
      Unix::close(fd);
    } catch (const Unix::Unix_error&) {
    }
  }
};

}  // namespace

void pp(Pretty::Formatter& f, const t& keymap) { pp_map(pp_actions, f, keymap.entries()); }

std::string show(const t& keymap) {
  return Pretty::to_string([&keymap](Pretty::Formatter& f) { pp(f, keymap); });
}

load_result load_from_gen(const std::function<std::optional<std::string>()>& next_line) {
  std::optional<std::string> held;
  return load_lines([&]() -> std::optional<std::string_view> {
    held = next_line();
    if (!held) return std::nullopt;
    return *held;
  });
}

load_result load(const std::string& file) {
  int fd;
  try {
    fd = Unix::open_readonly(file);
  } catch (const Unix::Unix_error& e) {
    throw Sys_error(file + ": " + Unix::error_message(e.code));
  }
  const Closer closer{fd};
  Line_reader reader(fd);
  try {
    return load_lines([&reader] { return reader.next(); });
  } catch (const Unix::Unix_error& e) {
    throw Sys_error(Unix::error_message(e.code));
  }
}

const std::vector<action>& find(const key& k, const t& keymap) {
  static const std::vector<action> none;
  return find_default(none, k, keymap.entries());
}

}  // namespace KeyMap
