// The visitor of std::visit made of one lambda per alternative.
#pragma once

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
