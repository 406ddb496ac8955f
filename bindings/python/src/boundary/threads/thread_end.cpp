#include "boundary/threads/thread_end.hpp"

#include <type_traits>

#include "boundary/references/python.hpp"  // IWYU pragma: keep (Py_GIL_DISABLED)
#include "engine/shared.hpp"
#include "engine/thread_policy.hpp"

namespace tarv::boundary {

__thread bool g_thread_ending __attribute__((tls_model("initial-exec"))) = false;

// Every operation of the module runs with the interpreter lock held, which orders every copy and
// release of a record; only a build without the lock would need counts that any thread may change.
#if defined(Py_GIL_DISABLED)
static_assert(std::is_same_v<engine::ThreadPolicy, engine::AnyThread>,
              "a build without the interpreter lock needs the engine's any-thread policy");
#else
static_assert(std::is_same_v<engine::ThreadPolicy, engine::CallerOrdered>,
              "the interpreter lock orders every count change: build the engine caller-ordered");
#endif

}  // namespace tarv::boundary

namespace tarv::engine {

// An ending thread no longer holds the lock that orders every count change, so from then on it
// changes none and leaves its records to the process's exit, as it does interpreter objects.
bool releases_left_to_exit() noexcept { return boundary::thread_ending(); }

}  // namespace tarv::engine
