# lv2_validate on every .ttl of the bundle (or bundles). Passes only on its own summary
# "Found 0 errors", since sord_validate's exit status does not count every
# kind of error.
# BUNDLE may list several bundles (a ;-list), validated together.
set(ttl "")
foreach(b ${BUNDLE})
  file(GLOB found ${b}/*.ttl)
  list(APPEND ttl ${found})
endforeach()
if(NOT ttl)
  message(FATAL_ERROR "no .ttl files in ${BUNDLE}")
endif()
execute_process(COMMAND ${VALIDATE} ${ttl} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0 OR NOT "${out}${err}" MATCHES "Found 0 errors")
  message(FATAL_ERROR "lv2_validate reports errors (status ${status})")
endif()
