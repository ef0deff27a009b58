#include "operator.h"

#include "overloaded.h"

namespace Operator {

namespace {

// The printer refers to k without copying it, so it must run while k is alive; pp uses it up
// within the constructor call.
Pretty::Printer keys_printer(const keys& k) {
  return [&k](Pretty::Formatter& f) { pp_keys(f, k); };
}

}  // namespace

void pp_keys(Pretty::Formatter& f, const keys& k) {
  Pretty::list(f, k, [](Pretty::Formatter& g, const std::pair<std::string, int64_t>& key) {
    Pretty::tuple(g, {Pretty::quoted(key.first), Pretty::integer(key.second)});
  });
}

std::string show_keys(const keys& k) {
  return Pretty::to_string([&k](Pretty::Formatter& f) { pp_keys(f, k); });
}

void pp(Pretty::Formatter& f, const t& action) {
  using Pretty::constructor;
  // With no catch-all here, a new alternative in t fails to compile until it is given a printed
  // form.
  std::visit(overloaded{
                 [&](const Chmap& a) { constructor(f, "Chmap", Pretty::quoted(a.file)); },
                 [&](const Key& a) { constructor(f, "Key", keys_printer(a.keys)); },
                 [&](const KeyTap& a) { constructor(f, "KeyTap", keys_printer(a.keys)); },
                 [&](const Type& a) { constructor(f, "Type", keys_printer(a.keys)); },
                 [&](const Run& a) { constructor(f, "Run", Pretty::quoted(a.command)); },
                 [&](const RunWait& a) { constructor(f, "RunWait", Pretty::quoted(a.command)); },
                 [&](const Click& a) { constructor(f, "Click", Pretty::integer(a.button)); },
                 [&](const Delay& a) { constructor(f, "Delay", Pretty::floating(a.seconds)); },
                 [&](const Toggle& a) {
                   constructor(f, "Toggle", {Pretty::integer(a.number), keys_printer(a.keys)});
                 },
             },
             action);
}

std::string show(const t& action) {
  return Pretty::to_string([&action](Pretty::Formatter& f) { pp(f, action); });
}

std::vector<Input::keypress> default_keypress_types(const t& action) {
  using enum Input::keypress;
  // An exact match beats the generic lambda, so Key, Click and Delay keep their own sets; the
  // rest, such as Run, get PRESS alone, as would a newly added alternative.
  return std::visit(overloaded{
                        [](const Key&) { return std::vector{PRESS, RELEASE, REPEAT}; },
                        [](const Click&) { return std::vector{PRESS, RELEASE, REPEAT}; },
                        [](const Delay&) { return std::vector{PRESS, RELEASE}; },
                        [](const auto&) { return std::vector{PRESS}; },
                    },
                    action);
}

}  // namespace Operator
