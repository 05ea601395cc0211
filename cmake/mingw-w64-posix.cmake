# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model, for std::thread and std::mutex) and runs what it builds under Wine:
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake \
#     [-DSNARKWOBBLE_WINDOWS_PREFIX=<where scripts/windows-deps.sh installed>]
# The prefix is build/windows-deps/prefix, where dev.sh has it, by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# Headers and libraries of the target only: MinGW's own and the libraries
# built for Windows; programs (the compilers, Python) from the build machine.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SNARKWOBBLE_WINDOWS_PREFIX)
if(NOT SNARKWOBBLE_WINDOWS_PREFIX)
  cmake_path(SET SNARKWOBBLE_WINDOWS_PREFIX NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH ${SNARKWOBBLE_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables need no DLL of the compiler's: libgcc, libstdc++ and
# winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest (and GoogleTest's discovery) run the programs through Wine, in a
# prefix of the build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
