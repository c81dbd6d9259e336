# In a cross build the PiPL tool must run on the build machine, so it is built
# there with the build machine's own compiler: the same source and the same
# description make the same bytes as the native build, with no emulator
# needed while building. Provides the executable target velund_pipltool
# (imported, so custom commands run it directly) and velund_pipltool_native,
# the target that builds it.
find_program(VELUND_NATIVE_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "the build machine's C++ compiler, for build tools")
set(_velund_native_pipltool ${CMAKE_CURRENT_BINARY_DIR}/native/pipltool)
add_custom_command(
  OUTPUT ${_velund_native_pipltool}
  COMMAND ${VELUND_NATIVE_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
          -o ${_velund_native_pipltool} ${CMAKE_CURRENT_SOURCE_DIR}/PiplTool.cpp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/PiplTool.cpp
  COMMENT "Building the PiPL tool for the build machine"
  VERBATIM)
add_custom_target(velund_pipltool_native DEPENDS ${_velund_native_pipltool})
add_executable(velund_pipltool IMPORTED GLOBAL)
set_target_properties(velund_pipltool PROPERTIES IMPORTED_LOCATION ${_velund_native_pipltool})
