# add_instrument_plugin(<target> <object name> sources...)
# Builds a plug-in shared library named after its object ("mandolin~.so",
# "mandolin~.mxe" on Windows), linked only against the host API libraries and
# exporting only main().
function(add_instrument_plugin target object_name)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE instrument_frame MaxAPI MaxAudio)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${object_name}"
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${INSTRUMENTS_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${target} PROPERTIES SUFFIX ".mxe")
  endif()
endfunction()
