// What the module keeps for one life of the interpreter, registered in one place.
#pragma once

namespace tarv::boundary {

// Everything the module makes once and keeps (the classes' type cells and spares, the exception
// types' cells, the fixed texts, the kept record blocks) is the interpreter's, and none of it may
// outlive the interpreter into a new life of it in the same process (Py_Initialize after
// Py_FinalizeEx, in a program that embeds it), where the old memory may be gone. Each part
// registers here, once, while the library is loaded, with two steps:
// - `give_back`, when a module object is freed: frees what nothing alive refers to, the spares
//   and kept blocks. Only that: instances of the classes may outlive the module object (its
//   import undone and done again, or early in finalisation), and they and a later import in the
//   same life must go on finding the same classes, types and texts.
// - `forget`, once the interpreter has been finalised, when none of its objects can be used any
//   more and its memory is gone or never to be freed: empties the part without releasing
//   anything, so that the next life makes its own.
class InterpreterLife {
 public:
  using Step = void (*)() noexcept;

  // `give_back` may be null, for a part that keeps nothing to free.
  InterpreterLife(Step give_back, Step forget) noexcept;
  InterpreterLife(const InterpreterLife&) = delete;
  InterpreterLife& operator=(const InterpreterLife&) = delete;

  static void give_back_all() noexcept;
  static void forget_all() noexcept;

 private:
  Step give_back_;
  Step forget_;
  InterpreterLife* next_;
};

}  // namespace tarv::boundary
