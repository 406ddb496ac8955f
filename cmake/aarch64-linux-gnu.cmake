# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and
# the arm64 CPython headers of the multiarch package libpython3.11-dev:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs (the build's own Python, CMake, Ninja) come from the host; headers and libraries only
# from the target's multiarch directories.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host interpreter runs the build but says nothing true about the target, so the pieces of
# the target's CPython are given here, over what the build backend found on the host (hence FORCE).
# Debian's /usr/include/python3.11/pyconfig.h picks the arm64 configuration from the compiler's own
# macros; the stable ABI needs nothing else from the target's CPython.
set(Python_INCLUDE_DIR /usr/include/python3.11 CACHE PATH "CPython headers of the target" FORCE)
set(Python_SOSABI abi3 CACHE STRING "Stable-ABI module suffix of the target")
set(Python_SOABI cpython-311-aarch64-linux-gnu CACHE STRING "Module suffix of the target")
