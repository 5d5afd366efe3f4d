# Installs a build tree into a fresh prefix, checks the layout, then
# configures and builds a host project against the installed package and,
# where it can, runs the installed tool and the hosts.
#
#   cmake -DBUILD=dir -DWORK=dir -DHOST=dir -DGENERATOR=name [-DTOOLCHAIN=file]
#         [-DC_FLAGS=...] [-DCXX_FLAGS=...] [-DLINK_FLAGS=...] [-DWINDOWS=1]
#         -DRUNNER=command -DVERSION="what kovhasp --version prints" -P check_install.cmake
#
# RUNNER is what runs a program of the build, its words joined by "|":
# tests/isolate[|--wine].
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" RUNNER "${RUNNER}")
set(prefix ${WORK}/prefix)
set(host_build ${WORK}/host)
file(REMOVE_RECURSE ${prefix} ${host_build})

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

set(expected include/kovhasp.h include/kovhasp.hpp include/kovscan.h)
file(GLOB config_dir LIST_DIRECTORIES true ${prefix}/lib*/cmake/Kovhasp)
if(NOT config_dir)
  message(FATAL_ERROR "no lib*/cmake/Kovhasp under ${prefix}")
endif()
foreach(f KovhaspConfig.cmake KovhaspConfigVersion.cmake KovhaspTargets.cmake)
  if(NOT EXISTS ${config_dir}/${f})
    message(FATAL_ERROR "missing ${config_dir}/${f}")
  endif()
endforeach()
if(WINDOWS)
  list(APPEND expected bin/Kovhasp-1_1_1.dll bin/Kovscan-1.dll bin/kovhasp.exe)
  file(GLOB import_lib ${prefix}/lib*/libKovhasp-1_1_1.dll.a)
  if(NOT import_lib)
    message(FATAL_ERROR "no import library under ${prefix}/lib*")
  endif()
else()
  list(APPEND expected bin/kovhasp share/man/man1/kovhasp.1)
  foreach(name libkovhasp.so libkovhasp.so.1 pkgconfig/kovhasp.pc libkovscan.so libkovscan.so.1 pkgconfig/kovscan.pc)
    file(GLOB found ${prefix}/lib*/${name})
    if(NOT found)
      message(FATAL_ERROR "no ${name} under ${prefix}/lib*")
    endif()
  endforeach()
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "missing ${prefix}/${f}")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${HOST} -B ${host_build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DKOVSCAN_EXAMPLE=${HOST}/../../../examples/kovscan-list.c "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${host_build})

# The installed tool finds the installed library (under Wine for Windows:
# the DLL beside it).
if(WINDOWS)
  run(${RUNNER} ${prefix}/bin/kovhasp.exe --version)
else()
  run(${RUNNER} ${prefix}/bin/kovhasp --version)
endif()
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "kovhasp --version: '${out}', not '${VERSION}'")
endif()
if(NOT WINDOWS)
  # Nothing listens in the test's namespace: the hosts load the installed
  # library, scan, and find nothing.
  foreach(host host_cpp host_c)
    execute_process(COMMAND ${RUNNER} ${host_build}/${host} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 1 OR NOT out MATCHES "^${host}: (no feature|-1 keys)\n$")
      message(FATAL_ERROR "${host}: status ${status}, output '${out}' '${err}'")
    endif()
  endforeach()
  execute_process(COMMAND ${RUNNER} ${host_build}/host_scan 1 RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "outcome\trefused\n")
    message(FATAL_ERROR "host_scan: status ${status}, output '${out}' '${err}'")
  endif()
endif()
message(STATUS "installed into ${prefix}, host built in ${host_build}")
