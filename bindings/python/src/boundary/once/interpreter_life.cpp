#include "boundary/once/interpreter_life.hpp"

namespace tarv::boundary {
namespace {

// Every part, last registered first. Constant-initialised, so it is empty before any constructor
// runs, whatever the order in which the library's files are initialised.
constinit InterpreterLife* g_parts = nullptr;

}  // namespace

InterpreterLife::InterpreterLife(Step give_back, Step forget) noexcept
    : give_back_(give_back), forget_(forget), next_(g_parts) {
  g_parts = this;
}

void InterpreterLife::give_back_all() noexcept {
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) {
    if (part->give_back_ != nullptr) part->give_back_();
  }
}

void InterpreterLife::forget_all() noexcept {
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) part->forget_();
}

}  // namespace tarv::boundary
