# add_instrument_plugin(<target> <object name> sources...)
# Builds a plug-in shared library named after its object ("mandolin~.so",
# "mandolin~.mxe" on Windows), linked only against the host API libraries and
# exporting only main(). Where Pd's headers are present it also builds the
# same sources into a Pd external, <target>_pd ("mandolin~.pd_linux"), with
# the Pd adapter linked in.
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
  if(INSTRUMENTS_PD)
    add_pd_external(${target}_pd "${object_name}" ${ARGN})
  endif()
  if(INSTRUMENTS_LV2)
    add_lv2_plugin(${target}_lv2 "${object_name}" ${ARGN})
  endif()
endfunction()

# add_lv2_plugin(<target> <object name> sources...)
# The same sources with the LV2 adapter and the playing layer, as
# <stem>.so in the bundle ("mandolin.so" for "mandolin~"), exporting only
# lv2_descriptor.
function(add_lv2_plugin target object_name)
  string(REPLACE "~" "" stem "${object_name}")
  add_library(${target} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/lv2/Plugin.cpp)
  target_link_libraries(${target} PRIVATE instrument_frame lv2_host)
  target_compile_definitions(${target} PRIVATE INSTRUMENT_STEM="${stem}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/lv2/exports.map -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${stem}"
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${INSTRUMENTS_LV2_BUNDLE}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/lv2/exports.map
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${target} lv2_ttl)
endfunction()

# add_pd_external(<target> <object name> sources...)
# Pd looks for the setup function <name>_setup, with a trailing "~" written
# "_tilde" ("mandolin_tilde_setup"); a generated file defines it.
function(add_pd_external target object_name)
  string(REPLACE "~" "_tilde" setup_name "${object_name}_setup")
  set(OBJECT_NAME "${object_name}")
  set(SETUP_NAME "${setup_name}")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target})
  configure_file(${PROJECT_SOURCE_DIR}/pd/ExternalSetup.c.in ${generated}/setup.c @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/pd/exports.map.in ${generated}/exports.map @ONLY)
  add_library(${target} MODULE ${ARGN} ${generated}/setup.c)
  target_link_libraries(${target} PRIVATE instrument_frame pd_host)
  # Pd has an outlet_new of its own with other arguments: the plug-ins'
  # calls go to the adapter's under another name.
  target_compile_definitions(${target} PRIVATE outlet_new=hostapi_outlet_new)
  target_link_options(${target} PRIVATE -Wl,--version-script=${generated}/exports.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${object_name}"
    PREFIX ""
    SUFFIX ".pd_linux"
    LIBRARY_OUTPUT_DIRECTORY ${INSTRUMENTS_PD_DIR}
    LINK_DEPENDS ${generated}/exports.map
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
