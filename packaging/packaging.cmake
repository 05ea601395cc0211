# What a desktop install puts beside the binary (desktop entry, icons, man
# page, package documents, where the freedesktop and Debian conventions put
# them) and the Debian package CPack builds from that install.
#
#   cmake --install <build>                 into CMAKE_INSTALL_PREFIX
#   cpack --config <build>/CPackConfig.cmake -G DEB
#   packaging/check-package.sh              builds, lints, installs, runs and removes the package

include(GNUInstallDirs)

set(snarkwobble_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(snarkwobble_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# Debian orders 0.1~beta before a final 0.1; the caption calls it "v0.1 BETA".
set(SNARKWOBBLE_PACKAGE_VERSION "${PROJECT_VERSION}~beta" CACHE STRING "Version of the Debian package")
# The project maintains the package, not the caption's persona. The project
# has no mail domain of its own yet: .invalid is reserved never to resolve,
# so the address reads as the project's and cannot reach a stranger. Give a
# real one here when there is one; lintian accepts either (see
# packaging/lintian.md).
set(SNARKWOBBLE_PACKAGE_MAINTAINER "snarkwobble simulator maintainers <maintainers@snarkwobble.invalid>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")

# Manual pages and the changelog go in gzipped, without name or time stamp
# (-n), so the package is reproducible and lintian is content.
find_program(SNARKWOBBLE_GZIP gzip REQUIRED)
function(snarkwobble_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${SNARKWOBBLE_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()

configure_file(${snarkwobble_packaging_dir}/changelog.in ${snarkwobble_packaging_out}/changelog @ONLY)
snarkwobble_gzip(${snarkwobble_packaging_dir}/snarkwobble.6 ${snarkwobble_packaging_out}/snarkwobble.6.gz)
snarkwobble_gzip(${snarkwobble_packaging_out}/changelog ${snarkwobble_packaging_out}/changelog.gz)
add_custom_target(packaging_files ALL
  DEPENDS ${snarkwobble_packaging_out}/snarkwobble.6.gz ${snarkwobble_packaging_out}/changelog.gz)

install(FILES ${snarkwobble_packaging_dir}/snarkwobble.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${snarkwobble_packaging_dir}/icons/${size}x${size}/apps/snarkwobble.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${snarkwobble_packaging_out}/snarkwobble.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${snarkwobble_packaging_dir}/copyright ${snarkwobble_packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The icon generator is needed only to redraw the committed PNGs:
#   cmake -DSNARKWOBBLE_ICON_GENERATOR=ON ... && ninja icons
option(SNARKWOBBLE_ICON_GENERATOR "Build make_icons and the icons target (needs libpng)" OFF)
if(SNARKWOBBLE_ICON_GENERATOR)
  find_package(PNG REQUIRED)
  set(SNARKWOBBLE_GLYPH_FILE "/work/shared/fonts/vga-8x16.bin" CACHE FILEPATH "The raw 8 x 16 glyph table")
  add_executable(make_icons ${snarkwobble_packaging_dir}/make_icons.cpp)
  target_link_libraries(make_icons PRIVATE icon_design PNG::PNG)
  add_custom_target(icons
    COMMAND make_icons ${SNARKWOBBLE_GLYPH_FILE} ${snarkwobble_packaging_dir}/icons
    COMMENT "Redrawing the committed icons from ${SNARKWOBBLE_GLYPH_FILE}"
    VERBATIM)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME snarkwobble)
set(CPACK_PACKAGE_VENDOR "snarkwobble simulator maintainers")
set(CPACK_PACKAGE_VERSION ${SNARKWOBBLE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${SNARKWOBBLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat toy with a snarky bot on a PC colour text screen")
# Lines of at most 80 columns; CPack indents them for the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "snarkwobble simulator opens one window showing an 80 x 25 colour text\n"
  "screen in the manner of the IBM PC text mode, with the VGA glyphs, the\n"
  "16-colour palette and a blinking underline cursor. You type a line at\n"
  "the prompt and the bot snarkwobble answers with one of ten canned\n"
  "retorts, never the same one twice in a row. Type ragequit to end it.\n"
  "\n"
  "Alt+Enter steps through full-screen modes; Pause pauses the chat.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# strip keeps the compiler's .comment section; dh_strip would not.
set(CPACK_SNARKWOBBLE_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${snarkwobble_packaging_dir}/strip-comment.cmake)
set(CPACK_DEBIAN_PACKAGE_VERSION ${SNARKWOBBLE_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SNARKWOBBLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
