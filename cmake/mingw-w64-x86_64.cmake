# Cross build of the Windows x64 module with Debian's mingw-w64 (installed by
# scripts/deps-windows.sh). Programs built here run on this machine under wine,
# through scripts/wine-run.sh, as CTest's emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velund_mingw x86_64-w64-mingw32)
# The -posix variants: the -win32 thread model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_velund_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velund_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_velund_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_velund_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: the module and the test programs import system DLLs only (no
# libstdc++, libgcc or libwinpthread DLL has to sit beside them).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest runs the cross-built programs through wine, in a prefix of this build tree.
get_filename_component(_velund_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${_velund_source_dir}/scripts/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine-prefix")
