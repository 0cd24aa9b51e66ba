# What a desktop package holds beyond the program itself (the AppStream
# metainfo, the copyright file, the changelog and the manual page) and how
# `cpack -G DEB` turns the installed tree into a Debian package.
#
#   cmake --build build && cpack --config build/CPackConfig.cmake -B build/packages
#
# makes build/packages/brevalo_<version>_<arch>.deb. Its Depends line is
# computed by dpkg-shlibdeps (package dpkg-dev) from the libraries the
# program and its web extension link.

if(NOT BREVALO_WITH_GTK)
  return()
endif()

set(BREVALO_PACKAGE_MAINTAINER "Brevalo Linux <linux@brevalo.com.tr>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
set(BREVALO_HOMEPAGE "https://app.brevalo.com.tr/")

install(FILES resources/${BREVALO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the changelog and the manual page compressed with gzip -9n:
# no name and no time in the header, so the same input makes the same file.
set(BREVALO_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(compressed)
foreach(pair "changelog:changelog.gz" "brevalo.1:brevalo.1.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(
    OUTPUT ${BREVALO_PACKAGING_OUT}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BREVALO_PACKAGING_OUT}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${source} > ${BREVALO_PACKAGING_OUT}/${target}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${source}
    VERBATIM)
  list(APPEND compressed ${BREVALO_PACKAGING_OUT}/${target})
endforeach()
add_custom_target(brevalo-package-docs ALL DEPENDS ${compressed})

install(FILES packaging/copyright ${BREVALO_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${BREVALO_PACKAGING_OUT}/brevalo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME brevalo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevalo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Brevalo)
set(CPACK_PACKAGE_CONTACT "${BREVALO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Brevalo business services")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brevalo shows the pages of the Brevalo web service for businesses (restaurant
staff, delivery managers, couriers) and their customers in one window. It keeps
the user signed in across launches with the session in the desktop's secret
store, signs staff in natively, and shows the number of pending notices on the
toolbar, the launcher and a status item, announcing new ones with desktop
notifications.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BREVALO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BREVALO_HOMEPAGE}")
# Sessions are kept in a Secret Service and notices are shown by a
# notification server; without either the program still runs.
# KWallet's Secret Service (kwalletd5) fails every call without the Qt
# crypto plugins, which Debian packages apart.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | keepassxc, libqca-qt5-2-plugins, notification-daemon, hunspell-tr")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package holds stripped binaries; the debug information stays in the
# build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/strip_comment.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
