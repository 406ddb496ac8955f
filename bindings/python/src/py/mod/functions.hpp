// The module's functions: name, names and define_proof.
#pragma once

#include "boundary/core/python.hpp"

namespace tarv::mod {

extern PyMethodDef g_name_function;
extern PyMethodDef g_names_function;
extern PyMethodDef g_define_proof_function;

}  // namespace tarv::mod
