# The library stays small and carries no C++ runtime: no exception
# machinery (throw, personality, unwinder, terminate handler, demangler), no
# std::string, no throwing operator new.  The Windows DLL is at most MAX
# bytes, with an .eh_frame of at most EH_MAX bytes (the start-up code's own);
# the Linux library asks the C++ runtime for nothing.
#   cmake -DLIB=<library> -DOBJDUMP=<objdump> -DKIND=dll|so [-DMAX=<bytes>] [-DEH_MAX=<bytes>]
#         -P check_small.cmake
cmake_minimum_required(VERSION 3.25)
set(faults "")
# Mangled or plain names of the runtime parts that must not be there.
set(runtime_names "__cxa_throw|__cxa_begin_catch|__cxa_allocate_exception|__gxx_personality|_Unwind_RaiseException|__cxa_demangle|verbose_terminate_handler|_ZNSt7__cxx1112basic_string|_ZSt17__throw_bad_alloc|_ZSt20__throw_length_error|_Znwj|_Znwm|_Znaj|_Znam|_Znwy|_Znay")
if(KIND STREQUAL "dll")
  file(SIZE ${LIB} size)
  if(size GREATER MAX)
    string(APPEND faults "\n  ${size} bytes, more than ${MAX}")
  endif()
  # A stripped DLL still holds the runtime's texts.
  file(STRINGS ${LIB} texts REGEX "terminate called|basic_string|${runtime_names}")
  foreach(t IN LISTS texts)
    string(APPEND faults "\n  holds \"${t}\"")
  endforeach()
  execute_process(COMMAND ${OBJDUMP} -h ${LIB} OUTPUT_VARIABLE heads RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${LIB} failed")
  endif()
  # PE names are 8 bytes: .eh_frame reads ".eh_fram".
  if(heads MATCHES "\\.eh_fram[e]?[ \t]+([0-9a-f]+)")
    math(EXPR eh "0x${CMAKE_MATCH_1}")
    if(eh GREATER EH_MAX)
      string(APPEND faults "\n  an .eh_frame of ${eh} bytes, more than ${EH_MAX}")
    endif()
  endif()
else()
  execute_process(COMMAND ${OBJDUMP} -T ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -T ${LIB} failed")
  endif()
  string(REGEX MATCHALL "[^ \t\n]*(${runtime_names}|GLIBCXX|CXXABI)[^ \t\n]*" found "${symbols}")
  list(REMOVE_DUPLICATES found)
  foreach(s IN LISTS found)
    string(APPEND faults "\n  asks for ${s}")
  endforeach()
endif()
if(faults)
  message(FATAL_ERROR "${LIB} is not small and runtime-free:${faults}")
endif()
message(STATUS "${LIB}: small and runtime-free")
