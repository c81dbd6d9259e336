# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu
# (installed by scripts/test-arm64.sh). Programs built here run on this machine
# under qemu-aarch64 (Debian's qemu-user), with the cross toolchain's own
# libraries as their root, as CTest's emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_velund_arm64 aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_velund_arm64}-gcc)
set(CMAKE_CXX_COMPILER ${_velund_arm64}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${_velund_arm64})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${_velund_arm64})
