/*
 * Defines each thread's ending flag, false until call_interpreter catches an unwinding.
 */
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

__thread bool g_thread_ending __attribute__((tls_model("initial-exec"))) = false;

}  // namespace tarv::boundary
