# The settings and helpers that the library, its tests, the fuzz targets,
# the benchmarks and the programs around them share.  Each is spelled here
# once; the CMakeLists files only call them.

# Warnings are errors everywhere.  The library and the kovhasp tool get the
# curated list; tests, the emulator, examples, fuzz targets and benchmarks
# the plain one.
set(KOVHASP_WARNINGS -Wall -Wextra -Wshadow -Wcast-align -Wconversion -Wsign-conversion -Werror)
set(KOVHASP_TEST_WARNINGS -Wall -Wextra -Wshadow -Werror)

# Compile settings of the library's sources, for the product and for every
# copy of them (kovhasp_library_copy).
function(kovhasp_library_setup target)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                             PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # No exceptions and no run-time types; each function and datum in a
  # section of its own, so that the link drops what the exports never reach;
  # no compiler's name in every object.
  target_compile_options(${target} PRIVATE ${KOVHASP_WARNINGS} -fno-exceptions -fno-rtti -ffunction-sections
                         -fdata-sections -fno-ident)
  # 32-bit Windows unwinds by its SEH chain, never by tables: there the
  # library carries none.  (x64 Windows needs its .pdata to unwind through
  # our frames; Linux keeps .eh_frame for backtraces.)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
  endif()
  target_compile_definitions(${target} PRIVATE KOVHASP_BUILDING)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_libraries(${target} PUBLIC ws2_32)
  endif()
endfunction()

# kovhasp_library_copy(<name> [HEAP <source>])
#
# A static library of the library's sources, built as the product is, for
# programs that reach inside (its headers under src/ are public).  With
# HEAP, <source> supplies the heap hooks of src/common/heap.h instead of
# malloc, and its folder is on the include path for its header.
function(kovhasp_library_copy name)
  cmake_parse_arguments(L "" "HEAP" "" ${ARGN})
  add_library(${name} STATIC ${kovhasp_sources} ${kovhasp_words_source})
  kovhasp_library_setup(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)  # code as in the shared library
  if(L_HEAP)
    get_filename_component(heap_source ${L_HEAP} ABSOLUTE)
    get_filename_component(heap_dir ${heap_source} DIRECTORY)
    target_sources(${name} PRIVATE ${heap_source})
    target_include_directories(${name} PUBLIC ${heap_dir})
    target_compile_definitions(${name} PUBLIC KOVHASP_HEAP_HOOKS)
  endif()
endfunction()

# kovhasp_program_path(<var> <path>)
#
# <path> as a program of this build sees it: Wine shows the Unix file
# system as drive Z:.
function(kovhasp_program_path var path)
  if(WIN32)
    set(${var} "Z:${path}" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# What runs a test program: tests/isolate, which gives it a network namespace
# of its own; for the Windows build under Wine (the toolchain file's
# emulator, so that is spelled once).
set(KOVHASP_ISOLATE ${PROJECT_SOURCE_DIR}/tests/isolate)
if(CMAKE_CROSSCOMPILING)
  set(KOVHASP_TEST_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(KOVHASP_TEST_RUNNER ${KOVHASP_ISOLATE})
endif()

# kovhasp_isolated_test(<name> COMMAND <program> [<arg>...] [SERVE <page>]
#                       [DRIVER] [TIMEOUT <seconds>] [PASS_REGULAR_EXPRESSION <re>])
#
# A test that runs <program> (a path; $<TARGET_FILE:...> for our own)
# through KOVHASP_TEST_RUNNER, with the licence manager emulator serving
# <page> beside it when SERVE is given.  DRIVER: COMMAND is a script that
# runs our programs through KOVHASP_TEST_RUNNER itself (pass it the runner).
# Every such test shares the build tree's Wine template and a time limit
# (300 s unless TIMEOUT says otherwise).  Every such test has the label
# "isolated": ctest -LE isolated runs the others, which need no namespace.
function(kovhasp_isolated_test name)
  cmake_parse_arguments(T "DRIVER" "SERVE;TIMEOUT;PASS_REGULAR_EXPRESSION" "COMMAND" ${ARGN})
  if(NOT T_COMMAND OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kovhasp_isolated_test(${name}): COMMAND missing or unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_DRIVER)
    set(command ${T_COMMAND})
  else()
    set(command ${KOVHASP_TEST_RUNNER})
    if(T_SERVE)
      list(APPEND command --serve ${T_SERVE})
    endif()
    list(APPEND command ${T_COMMAND})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KOVHASP_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template"
    TIMEOUT ${T_TIMEOUT} LABELS isolated)
  if(T_PASS_REGULAR_EXPRESSION)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${T_PASS_REGULAR_EXPRESSION}")
  endif()
endfunction()

# What runs a test program that binds no port and starts no peer: the
# program itself, so it needs no namespace; for the Windows build, Wine in
# a private prefix (tests/isolate --loopback makes no namespace).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KOVHASP_PLAIN_RUNNER ${KOVHASP_ISOLATE} --loopback --wine64)
  else()
    set(KOVHASP_PLAIN_RUNNER ${KOVHASP_ISOLATE} --loopback --wine)
  endif()
else()
  set(KOVHASP_PLAIN_RUNNER)
endif()

# kovhasp_plain_test(<name> COMMAND <program> [<arg>...] [TIMEOUT <seconds>])
#
# Such a test, run through KOVHASP_PLAIN_RUNNER (300 s unless TIMEOUT says
# otherwise).
function(kovhasp_plain_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND" ${ARGN})
  if(NOT T_COMMAND OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kovhasp_plain_test(${name}): COMMAND missing or unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${KOVHASP_PLAIN_RUNNER} ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KOVHASP_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template" TIMEOUT ${T_TIMEOUT})
endfunction()
