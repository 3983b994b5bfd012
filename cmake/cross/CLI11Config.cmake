# CLI11 for cross builds: the build machine's header-only CLI11, seen through
# a folder that holds nothing but its CLI/ headers (the build machine's
# /usr/include as a whole must not reach the cross compiler).
if(NOT TARGET CLI11::CLI11)
  find_path(CLI11_HOST_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CLI11_HOST_INCLUDE_DIR)
    set(CLI11_FOUND FALSE)
    set(CLI11_NOT_FOUND_MESSAGE "CLI/CLI.hpp not found on the build machine (libcli11-dev)")
    return()
  endif()
  set(_cli11_view ${CMAKE_BINARY_DIR}/cross-include/cli11)
  file(MAKE_DIRECTORY ${_cli11_view})
  file(CREATE_LINK ${CLI11_HOST_INCLUDE_DIR}/CLI ${_cli11_view}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cli11_view})
endif()
set(CLI11_FOUND TRUE)
