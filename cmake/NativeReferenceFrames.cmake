# Renders the cross-platform scene frames with the build machine's own module,
# for the Windows build to compare against. Run by the windows build as
#   cmake -DSOURCE_DIR=... -DTREE=... -DOUT=... -P NativeReferenceFrames.cmake
# TREE is a native build of the same sources (configured on first use); OUT
# receives one raw frame file per scene. Quiet unless something fails.
foreach(_var SOURCE_DIR TREE OUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "NativeReferenceFrames.cmake needs -D${_var}=...")
  endif()
endforeach()

function(velund_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_out}")
  endif()
endfunction()

if(NOT EXISTS ${TREE}/CMakeCache.txt)
  velund_run("configuring the native build for the reference frames"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${TREE} -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DVELUND_BUILD_CLI=OFF -DVELUND_BUILD_BENCH=OFF)
endif()
# Its module and the scene renderer only; few jobs, the machine is shared.
velund_run("building the native module and scene renderer"
  ${CMAKE_COMMAND} --build ${TREE} --target velund_scene_frames --parallel 4)
velund_run("rendering the reference frames"
  ${TREE}/tests/windows/velund_scene_frames --module ${TREE}/host/QuiroVelund.so --write ${OUT})
