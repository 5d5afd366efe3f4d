# Checks what the built library really exports and imports.
#   cmake -DLIB=<library> -DTOOL=<objdump or nm> -DKIND=<pe|elf> -DEXPORTS=<names> -DVERSION=<x.y.z> -DABI_VERSION=<x.y.z>
#         -P check_exports.cmake
# pe:  the module name is Kovhasp-1_1_1.dll, the exports are exactly EXPORTS,
#      by name, KovHASPfreeFeatList and KovHASPfreeSList share one address,
#      every import is a Windows system DLL, and the version resource names
#      the file and its version.
# elf: the dynamic symbols defined are exactly EXPORTS, the two free names
#      at one address.
cmake_minimum_required(VERSION 3.25)

function(fail msg)
  message(FATAL_ERROR "${msg}")
endfunction()

set(expected ${EXPORTS})
list(SORT expected)

if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${TOOL} failed on ${LIB}")
  endif()
  if(NOT dump MATCHES "\nName[ \t]+[0-9a-f]+ Kovhasp-1_1_1\\.dll\n")
    fail("the export table does not name the module Kovhasp-1_1_1.dll")
  endif()

  # Export Address Table: "[   0] +base[   1] 185d Export RVA"; names follow
  # in "[Ordinal/Name Pointer] Table" as "[   0] Name".
  string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(.*)\n\n\\[Ordinal/Name Pointer\\] Table\n([^\n]*\n)*" eat "${dump}")
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-f]+ Export RVA" rvas "${CMAKE_MATCH_1}")
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  string(SUBSTRING "${dump}" ${at} -1 names_part)
  string(REGEX MATCH "Table\n(([ \t]+\\[ *[0-9]+\\] [A-Za-z0-9_]+\n)*)" eat "${names_part}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z0-9_]+" named "${CMAKE_MATCH_1}")
  set(names)
  foreach(entry IN LISTS named)
    string(REGEX REPLACE "\\[ *([0-9]+)\\] (.*)" "\\1;\\2" pair "${entry}")
    list(GET pair 0 index)
    list(GET pair 1 name)
    list(APPEND names ${name})
    # Name pointer entry i pairs with ordinal table entry i; objdump prints
    # them in ordinal order here, so the address is rvas[i].
    list(GET rvas ${index} rva_entry)
    string(REGEX REPLACE ".* ([0-9a-f]+) Export RVA" "\\1" rva "${rva_entry}")
    set(rva_${name} ${rva})
  endforeach()
  list(LENGTH rvas n_rvas)
  list(LENGTH expected n_expected)
  if(NOT n_rvas EQUAL n_expected)
    fail("${n_rvas} exported addresses, expected ${n_expected} (exports by ordinal only?)")
  endif()

  # The version resource: its strings are UTF-16LE.
  file(READ ${LIB} image HEX)
  foreach(text IN ITEMS "OriginalFilename" "Kovhasp-1_1_1.dll" "FileVersion" "${VERSION}" "ProductVersion" "${ABI_VERSION}")
    string(HEX "${text}" ascii)
    string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
    string(FIND "${image}" "${utf16}" at)
    if(at LESS 0)
      fail("the version resource lacks \"${text}\"")
    endif()
  endforeach()

  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(entry IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32|msvcrt|ws2_32)\\.dll$")
      fail("imports from ${dll}, which is not a Windows system DLL we expect")
    endif()
  endforeach()
elseif(KIND STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${TOOL} failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${dump}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "([0-9a-f]+) ([A-Za-z]) (.*)" "\\1;\\2;\\3" f "${line}")
    list(GET f 0 address)
    list(GET f 2 name)
    list(APPEND names ${name})
    set(rva_${name} ${address})
  endforeach()
else()
  fail("KIND must be pe or elf")
endif()

list(SORT names)
if(NOT names STREQUAL expected)
  fail("exports are\n  ${names}\nexpected\n  ${expected}")
endif()
if(NOT rva_KovHASPfreeFeatList STREQUAL rva_KovHASPfreeSList)
  fail("KovHASPfreeFeatList (${rva_KovHASPfreeFeatList}) and KovHASPfreeSList (${rva_KovHASPfreeSList}) differ")
endif()
message(STATUS "exports: ${names}")
