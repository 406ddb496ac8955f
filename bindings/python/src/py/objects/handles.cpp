/*
 * Fills the caller's subject list with pointers to the names inside the given Named objects,
 * keeping their order and any duplicates.
 */
#include "py/objects/handles.hpp"

#include "py/objects/named.hpp"

namespace tarv::objects {

boundary::PendingError handles(std::span<PyObject* const> about, SubjectList& list) {
  if (TARV_UNLIKELY(about.size() > engine::MAX_SUBJECTS)) {
    return boundary::PendingError::authorization(engine::FaultCode::TooManySubjects);
  }
  PyTypeObject* named = NamedType::get();
  std::size_t count = 0;
  for (PyObject* element : about) {
    if (TARV_UNLIKELY(Py_TYPE(element) != named && !PyType_IsSubtype(Py_TYPE(element), named))) {
      return boundary::PendingError::type_mismatch(element, named);
    }
    list.items[count++] = &boundary::contents_of<NamedClass>(element).name;
  }
  // Set only after each element has passed, so a failure leaves the count unchanged even though
  // some items may already be written.
  list.count = count;
  return {};
}

}  // namespace tarv::objects
