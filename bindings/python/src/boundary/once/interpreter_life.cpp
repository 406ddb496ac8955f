#include "boundary/once/interpreter_life.hpp"

#include <pthread.h>

#include "boundary/core/outcome.hpp"

namespace tarv::boundary {
namespace {

// Every part, last registered first. Constant-initialised, so it is empty before any constructor
// runs, whatever the order in which the library's files are initialised.
constinit InterpreterLife* g_parts = nullptr;

// Registered while the library is loaded, so the handler is in place before any claim can be
// taken. Not in a function-local static: its guard would itself be a claim that a fork can copy.
[[maybe_unused]] const int FORK_HANDLER =
    pthread_atfork(nullptr, nullptr, InterpreterLife::after_fork_all);

}  // namespace

InterpreterLife::InterpreterLife() noexcept : next_(g_parts) { g_parts = this; }

Outcome<void> InterpreterLife::make_all() {
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) {
    TARV_TRY(part->make());
  }
  return {};
}

void InterpreterLife::give_back_all() noexcept {
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) part->give_back();
}

void InterpreterLife::forget_all() noexcept {
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) part->forget();
}

// Runs in a child that has just one thread, between fork and anything else the child does.
void InterpreterLife::after_fork_all() noexcept {
  const unsigned long forking_thread = PyThread_get_thread_ident();
  for (InterpreterLife* part = g_parts; part != nullptr; part = part->next_) {
    part->after_fork(forking_thread);
  }
}

}  // namespace tarv::boundary
