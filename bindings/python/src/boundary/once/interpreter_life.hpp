// What the module keeps for one life of the interpreter, registered in one place.
#pragma once

#include "boundary/core/outcome.hpp"

namespace tarv::boundary {

// Everything the module makes once and keeps (the classes' type cells and spares, the exception
// types' cells, the fixed texts, the kept record blocks) is the interpreter's, and none of it may
// outlive the interpreter into a new life of it in the same process (Py_Initialize after
// Py_FinalizeEx, in a program that embeds it), where the old memory may be gone. Each part is a
// namespace-scope object deriving from this class, registered as it is constructed while the
// library is loaded, and overriding the steps it needs:
// - `make`, when the module is executed: makes what must exist before anything can need it, so
//   that nothing is made later where another thread could wait for it or a fork copy it half made.
// - `give_back`, when a module object is freed: frees what nothing alive refers to, the spares
//   and kept blocks. Only that: instances of the classes may outlive the module object (its
//   import undone and done again, or early in finalisation), and they and a later import in the
//   same life must go on finding the same classes, types and texts.
// - `forget`, once the interpreter has been finalised, when none of its objects can be used any
//   more and its memory is gone or never to be freed: empties the part without releasing
//   anything, so that the next life makes its own.
// - `after_fork`, in the child of a fork, before anything else runs there: gives up what a thread
//   other than the forking one held, since the child has only the forking thread.
class InterpreterLife {
 public:
  InterpreterLife(const InterpreterLife&) = delete;
  InterpreterLife& operator=(const InterpreterLife&) = delete;

  // Makes every part; those made stay made when one fails, and a later execution makes the rest.
  static Outcome<void> make_all();
  static void give_back_all() noexcept;
  static void forget_all() noexcept;
  // The fork handler: runs `after_fork` of every part in the child.
  static void after_fork_all() noexcept;

 protected:
  InterpreterLife() noexcept;
  ~InterpreterLife() = default;

 private:
  virtual Outcome<void> make() { return {}; }
  virtual void give_back() noexcept {}
  virtual void forget() noexcept = 0;
  virtual void after_fork(unsigned long /*forking_thread*/) noexcept {}

  InterpreterLife* next_;
};

}  // namespace tarv::boundary
