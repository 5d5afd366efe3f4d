# find_package(Kovhasp) for MinGW hosts of the Windows zip: the imported
# targets Kovhasp::kovhasp and Kovhasp::kovscan (the scan module), each
# the DLL of the host's bitness (bin/x86 or bin/x64) with its import
# library and the headers.  Copy the DLL beside
# the host program: Windows looks for it there.
get_filename_component(_kovhasp_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_kovhasp_arch x64)
else()
  set(_kovhasp_arch x86)
endif()
if(NOT TARGET Kovhasp::kovhasp)
  add_library(Kovhasp::kovhasp SHARED IMPORTED)
  set_target_properties(Kovhasp::kovhasp PROPERTIES
    IMPORTED_LOCATION "${_kovhasp_root}/bin/${_kovhasp_arch}/@MODULE@.dll"
    IMPORTED_IMPLIB "${_kovhasp_root}/lib/${_kovhasp_arch}/lib@MODULE@.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_kovhasp_root}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_17)
endif()
if(NOT TARGET Kovhasp::kovscan)
  add_library(Kovhasp::kovscan SHARED IMPORTED)
  set_target_properties(Kovhasp::kovscan PROPERTIES
    IMPORTED_LOCATION "${_kovhasp_root}/bin/${_kovhasp_arch}/@SCAN_MODULE@.dll"
    IMPORTED_IMPLIB "${_kovhasp_root}/lib/${_kovhasp_arch}/lib@SCAN_MODULE@.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_kovhasp_root}/include")
endif()
set(Kovhasp_FOUND TRUE)
unset(_kovhasp_arch)
unset(_kovhasp_root)
