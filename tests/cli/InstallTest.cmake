# An install into a fresh prefix: velund there finds its module without
# --module and renders with it. Run with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${log}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected bin/velund bin/velund-sbatch lib/quiro-velund/QuiroVelund.pipl lib/quiro-velund/QuiroVelund.so)
if(NOT installed STREQUAL expected)
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "installed files: '${installed}', expected '${expected}'")
endif()

function(run_velund)
  execute_process(COMMAND "${PREFIX}/bin/velund" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "velund ${ARGN} failed (${rc}): ${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The installed generator runs as a command of its own.
execute_process(COMMAND "${PREFIX}/bin/velund-sbatch" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "usage: velund-sbatch" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "velund-sbatch --help failed (${rc}): ${out}${err}")
endif()

run_velund(params)
string(FIND "${out}" "Quiro Velund (${PREFIX}/lib/quiro-velund/QuiroVelund.so)" at)
if(at EQUAL -1)
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "velund params did not load the installed module: ${out}")
endif()
run_velund(demo --out "${PREFIX}/demo" --threads 2)
run_velund(render --uv "${PREFIX}/demo/demo-uv.exr" --texture "${PREFIX}/demo/demo-texture.png"
           -o "${PREFIX}/demo/again.exr" --quiet --threads 2)
if(NOT EXISTS "${PREFIX}/demo/again.exr")
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "the installed velund rendered no file")
endif()
file(REMOVE_RECURSE "${PREFIX}")
