# cmake -DANALYZE=systemd-analyze -DTOOL=kovhasp -DUNITS=deploy/systemd -DWORK=dir -P verify_units.cmake
# Copies the units, points them at TOOL, and fails on anything systemd-analyze
# verify reports.
file(REMOVE_RECURSE ${WORK})
file(GLOB units ${UNITS}/*.service ${UNITS}/*.timer)
foreach(unit IN LISTS units)
  file(READ ${unit} text)
  string(REPLACE "/usr/local/bin/kovhasp" "${TOOL}" text "${text}")
  get_filename_component(name ${unit} NAME)
  file(WRITE ${WORK}/${name} "${text}")
  list(APPEND copies ${WORK}/${name})
endforeach()
execute_process(COMMAND ${ANALYZE} verify --man=no ${copies}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: ${status}\n${out}${err}")
endif()
