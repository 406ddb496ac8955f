/*
 * Writes the diagnostic to stderr and flushes it before aborting, which skips normal cleanup.
 */
#include "boundary/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarv::boundary {

void fatal(const char* diagnostic) noexcept {
  std::fputs(diagnostic, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarv::boundary
