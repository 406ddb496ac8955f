// The one place the interpreter's header is included, always against the 3.11 stable ABI.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__GNUC__)
#define TARV_LIKELY(x) __builtin_expect(!!(x), 1)
#define TARV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TARV_LIKELY(x) (x)
#define TARV_UNLIKELY(x) (x)
#endif
