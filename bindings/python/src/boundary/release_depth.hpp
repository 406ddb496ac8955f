// Bounding the depth of nested releases.
#pragma once

#include "boundary/python.hpp"

namespace tarv::boundary {

using ReleaseFunction = void (*)(PyObject*);

// Releasing an instance releases what it holds, which can be another instance of the module's
// classes, and so on: a chain of a million named values, each the value of the next, would take a
// million nested frames and overflow the stack. Past a fixed depth of nested releases on one
// thread, an instance is set aside and released by the outermost release once its own work is
// done, so the stack stays bounded. Only releases beyond that depth change order.
void release_bounded(PyObject* object, ReleaseFunction release);

}  // namespace tarv::boundary
