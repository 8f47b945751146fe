# The Debian package of what cmake/Install.cmake installs, made by CPack
# (scripts/package builds it from an optimised tree): harvox3_<version>_<arch>.deb
# with everything below /usr, the copyright and changelog that Debian asks
# for in share/doc/harvox3/, and the dependencies that dpkg-shlibdeps finds
# plus FreeImage, which the programs load at run time; its postinst prints
# the line that xrdp.ini needs for the pad channel.
set(HARVOX_PACKAGE_MAINTAINER "Harvox3 maintainers <maintainers@harvox3.example>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${HARVOX_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
# Compressed as Debian wants it: the most, and without a time stamp.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(harvox_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_dependencies(harvox_installed harvox_changelog)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${HARVOX_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harvox3)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HARVOX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signature capture service for web pages on this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Harvox3 serves an HTTP/JSON API on 127.0.0.1 (port 6613) through which a
web page captures handwritten signatures on signature pads: the pen samples
stream back to the page while the user signs, and the page receives the
signature record. The package holds the service program Harvox3 (run in a
console, or installed as a service that starts at boot), the session worker
Harvox3Session, the test tool Plimsor, the pad driver library with its
modules and the remote-desktop client plug-in.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfreeimage3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Says what xrdp needs for the pad channel, and changes nothing of it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
include(CPack)
