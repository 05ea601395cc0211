# cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -DBINDIR=<program folder> -P check_install.cmake
# Installs the build under PREFIX and checks that the program, its desktop
# entry, icons and man page are where desktops, menus and man look for them.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(expected
  ${BINDIR}/snarkwobble
  share/applications/snarkwobble.desktop
  share/man/man6/snarkwobble.6.gz
  share/doc/snarkwobble/copyright
  share/doc/snarkwobble/changelog.gz)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/snarkwobble.png)
endforeach()

set(missing "")
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# Nothing else: a stray file (a build product, a generator) is a packaging fault.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(REMOVE_ITEM installed ${expected})
if(installed)
  message(FATAL_ERROR "installed but not expected: ${installed}")
endif()

execute_process(COMMAND ${PREFIX}/${BINDIR}/snarkwobble --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^snarkwobble simulator v0\\.1 BETA")
  message(FATAL_ERROR "the installed program answered --version with ${status}: ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
