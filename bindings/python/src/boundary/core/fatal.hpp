// The one failure that does not travel as a value: a broken expectation that leaves nothing to
// report it with.
#pragma once

namespace tarv::boundary {

// Aborts the process with a one-line diagnostic.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

}  // namespace tarv::boundary
