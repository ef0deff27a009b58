#include "keyMap.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "myLib.h"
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
  bool first = true;
  for (const auto& kv : map) {
    if (!first) {
      f.text(",");
      f.space();
    }
    first = false;
    pp_kv(print_value, f, kv);
  }
  f.break_hint(0, -2);
  f.text("}");
  f.close_box();
}

void pp_actions(Pretty::Formatter& f, const std::vector<Operator::t>& actions) {
  Pretty::list(f, actions, Operator::pp);
}

// Ok holding every parsed line, the last line first; or Error holding the
// errors of the faulty lines, the last faulty line first.
using gathered = MyLib::Result::Rev_acc<parsed_line, error_list>;

std::expected<std::vector<parsed_line>, error_list> collect_result_enum_rev(gathered acc) {
  auto lists = std::move(acc).result();
  if (lists) return std::move(*lists);
  error_list joined;
  for (auto& errors : lists.error())
    joined.insert(joined.end(), std::make_move_iterator(errors.begin()),
                  std::make_move_iterator(errors.end()));
  return std::unexpected(std::move(joined));
}

// Toggles numbered from 0 in list order, that is from the last toggle line
// of the file up.
std::vector<parsed_line> renumber_toggles(std::vector<parsed_line> lines_rev) {
  int64_t counter = 0;
  for (parsed_line& line : lines_rev)
    if (auto* toggle = std::get_if<Operator::Toggle>(&line.action)) toggle->number = counter++;
  return lines_rev;
}

// Every line's action under each of its keys. Appending while taking the
// lines in file order gives the lists that putting in front gives while
// taking them last first: file order under every key.
t of_list_rev(std::vector<parsed_line> lines_rev) {
  t::table table;
  for (auto line = lines_rev.rbegin(); line != lines_rev.rend(); ++line)
    for (size_t i = 0; i < line->keypresses.size(); ++i) {
      auto& actions = table[key{line->keypresses[i], line->button}];
      if (i + 1 == line->keypresses.size())
        actions.push_back(std::move(line->action));
      else
        actions.push_back(line->action);
    }
  return t(std::move(table));
}

error_list reversed(error_list errors) {
  std::reverse(errors.begin(), errors.end());
  return errors;
}

// Numbers the lines that next_line yields from 0, parses every one of them
// and builds the keymap, or gathers the errors in line order.
template <class Next_line>
load_result load_lines(Next_line next_line) {
  gathered acc;
  int64_t index = 0;
  while (const std::optional<std::string_view> line = next_line()) {
    if (auto parsed = Parser::parse_conf_line(index, *line)) {
      if (!*parsed) parsed->error() = reversed(std::move(parsed->error()));
      acc = MyLib::Result::combine_rev(std::move(*parsed), std::move(acc));
    }
    ++index;
  }
  return MyLib::Result::map_both(
      [](std::vector<parsed_line> lines_rev) {
        return of_list_rev(renumber_toggles(std::move(lines_rev)));
      },
      reversed, collect_result_enum_rev(std::move(acc)));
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

const std::vector<Operator::t>& find(const key& k, const t& keymap) {
  static const std::vector<Operator::t> none;
  return find_default(none, k, keymap.entries());
}

}  // namespace KeyMap
