# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). Outputs run on this machine under qemu-user.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ARM64_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ARM64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user, with the target's libraries from the cross compiler's tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ARM64_QEMU qemu-aarch64)
  if(ARM64_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ARM64_QEMU} -L /usr/${ARM64_TRIPLET})
  endif()
endif()

# Header-only packages come from the build machine (see cross/), libraries
# only from the target's tree: pkg-config must not offer the build machine's.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "CLI11 for the cross build")
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "GoogleTest for the cross build")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ARM64_TRIPLET}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
