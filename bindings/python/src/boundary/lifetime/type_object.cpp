#include "boundary/lifetime/type_object.hpp"

#include <utility>

#include "boundary/failures/outcome.hpp"
#include "boundary/failures/pending_error.hpp"
#include "boundary/references/interpreter.hpp"
#include "boundary/references/ref.hpp"
#include "boundary/threads/thread_end.hpp"

namespace tarv::boundary {

Outcome<Owned> build_type(PyType_Spec& spec, const char* class_name) {
  // Building a type allocates, and so can run the collector and finalisers.
  Outcome<Owned> type = result_of(call_interpreter([&] { return PyType_FromSpec(&spec); }));
  if (type) return type;
  return PendingError::class_build_error(class_name, std::move(type).error());
}

}  // namespace tarv::boundary
