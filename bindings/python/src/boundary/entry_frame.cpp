#include "boundary/entry_frame.hpp"

namespace tarv::boundary {

__thread unsigned g_traversal_depth __attribute__((tls_model("initial-exec"))) = 0;

void entry_during_traversal() noexcept {
  fatal("tarv: the module was entered during one of its own garbage-collector traversals");
}

}  // namespace tarv::boundary
