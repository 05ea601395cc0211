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
