# What the Windows program carries and how it reaches its users: the icon and
# the version information in its resources (from the icon design and the
# project's version), for the program and for the test that reads them back.
#
#   snarkwobble_windows_resources(target)   compiles them into that program

set(snarkwobble_windows_dir ${CMAKE_CURRENT_LIST_DIR})
set(snarkwobble_vendor "snarkwobble simulator maintainers")
# The caption says "v0.1 BETA"; Debian's package version is 0.1~beta.
set(SNARKWOBBLE_PRODUCT_VERSION "${PROJECT_VERSION} beta")
if(PROJECT_VERSION_PATCH STREQUAL "")
  set(snarkwobble_version_patch 0)
else()
  set(snarkwobble_version_patch ${PROJECT_VERSION_PATCH})
endif()
set(snarkwobble_resources ${PROJECT_BINARY_DIR}/packaging/snarkwobble.rc)
configure_file(${snarkwobble_windows_dir}/snarkwobble.rc.in ${snarkwobble_resources} @ONLY)

function(snarkwobble_windows_resources target)
  target_sources(${target} PRIVATE ${snarkwobble_resources})
  # windres reads the icon file; the build must draw it first.
  set_source_files_properties(${snarkwobble_resources} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${SNARKWOBBLE_WINDOWS_ICON})
  add_dependencies(${target} windows_icon)
endfunction()

# The files a Windows user gets, in the installer and in the zip alike: the
# program, and the licence and the README as Windows text files.
#
#   cpack --config <build>/CPackConfig.cmake -G "NSIS;ZIP" -B <build>/packages
#
# The tests build both that way (tests/windows), so ctest needs nothing else.
set(snarkwobble_windows_out ${PROJECT_BINARY_DIR}/packaging)
# Written when the tree is configured (the installer's licence page needs
# the file then), and again whenever either source changes.
foreach(document LICENSE README)
  set(from ${PROJECT_SOURCE_DIR}/${document})
  if(document STREQUAL "README")
    set(from ${PROJECT_SOURCE_DIR}/README.md)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
  # Windows line ends (CR LF), as Notepad of every Windows shows them.
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(to ${snarkwobble_windows_out}/${document}.txt)
  # Rewritten only when it changes (compared by hash: file(READ) takes the
  # carriage returns out).
  set(was "")
  if(EXISTS ${to})
    file(SHA256 ${to} was)
  endif()
  string(SHA256 want "${text}")
  if(NOT was STREQUAL want)
    file(WRITE ${to} "${text}")
  endif()
  list(APPEND snarkwobble_windows_documents ${to})
endforeach()
# The program's own rule (app/) puts it at the top, as SNARKWOBBLE_INSTALL_BINDIR says.
install(FILES ${snarkwobble_windows_documents} DESTINATION .)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME snarkwobble)
set(CPACK_PACKAGE_VENDOR ${snarkwobble_vendor})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat toy with a snarky bot on a PC colour text screen")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME snarkwobble-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "snarkwobble simulator")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "snarkwobble simulator")
# The Start-menu entry: the program, named as the desktop names it.
set(CPACK_PACKAGE_EXECUTABLES snarkwobble "snarkwobble simulator")
# (The program is at the folder's top, not in bin/, where the entry would look.)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_STRIP_FILES ON)

# A 64-bit installer for a 64-bit program: into Program Files, not its
# 32-bit twin, and one that a 64-bit-only Wine runs too.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "snarkwobble simulator")
set(CPACK_NSIS_DISPLAY_NAME "snarkwobble simulator")
set(CPACK_NSIS_MUI_ICON ${SNARKWOBBLE_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${SNARKWOBBLE_WINDOWS_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME snarkwobble.exe)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_RESOURCE_FILE_LICENSE ${snarkwobble_windows_out}/LICENSE.txt)
# The uninstaller leaves the vendor's own key behind, empty, once it has
# removed the program's key under it; nothing of the program may stay.
# (Backslashes twice over: CPack's configuration file unescapes them once.)
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "DeleteRegKey SHCTX 'Software\\\\${snarkwobble_vendor}\\\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}'"
  "DeleteRegKey /ifempty SHCTX 'Software\\\\${snarkwobble_vendor}'")
string(REPLACE ";" "\n" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS}")
include(CPack)
