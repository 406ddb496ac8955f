// The module's functions: name, names and define_proof.
#pragma once

#include "boundary/python.hpp"

namespace tarv::mod {

extern PyMethodDef name_function;
extern PyMethodDef names_function;
extern PyMethodDef define_proof_function;

}  // namespace tarv::mod
