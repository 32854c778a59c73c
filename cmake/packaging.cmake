# The Debian package of the installed program (`cpack -G DEB` in the build folder): the files of
# the install rules under /usr, its library dependencies found from what the program links
# (dpkg-shlibdeps), and the desktop's databases refreshed by Debian's own triggers. The desktop
# entry in /usr/share/applications, the MIME package in /usr/share/mime/packages and the icons in
# /usr/share/icons/hicolor are watched by file triggers of desktop-file-utils, shared-mime-info and
# the icon cache, which run update-desktop-database, update-mime-database and
# gtk-update-icon-cache when the package is installed or removed; the package needs no
# maintainer scripts of its own.
set(CPACK_PACKAGE_NAME cindervox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# An address of the project's own domain (no person's): the package's Maintainer field, the
# copyright file's contact and the changelog's signer.
set(CINDERVOX_MAINTAINER "Cindervox maintainers <maintainers@cindervox.org>")
set(CPACK_PACKAGE_CONTACT "${CINDERVOX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archiver: zip files and unzip archives from the file manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Cindervox zips files and unzips archives (ZIP, GZip, BZip2, Tar, 7z, RAR, ARJ,\n"
    "LHA, disk images, OpenPGP and more) from the file manager's context menu, with\n"
    "progress windows, passphrase prompts and result notifications.\n"
    "\n"
    "Reading RAR archives needs the UnRAR library, libunrar5, which Debian ships in\n"
    "its non-free component (its licence forbids using it to re-create the RAR\n"
    "compression algorithm): the package recommends it, and everything else works\n"
    "without it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# What the program links, loads and runs, with each one's package, relation and component, is
# listed once, in cmake/runtime_libraries.txt: the relations below are made from its rows of what
# the program loads or runs, which dpkg-shlibdeps cannot see; dpkg-shlibdeps adds the packages of
# the linked libraries, with their versions (the install test checks they are the list's). The
# copyright file is made from the same list.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/runtime_libraries.cmake)
set(runtime_list ${CMAKE_SOURCE_DIR}/cmake/runtime_libraries.txt)
file(GLOB licence_texts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/licences/*.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${runtime_list} ${licence_texts}
             ${CMAKE_SOURCE_DIR}/cmake/changelog)
cindervox_read_runtime_libraries(${runtime_list} runtime)
cindervox_package_relation(runtime depends CPACK_DEBIAN_PACKAGE_DEPENDS)
cindervox_package_relation(runtime recommends runtime_recommends)
cindervox_package_relation(runtime suggests runtime_suggests)
# Besides the list: the desktop's databases and icon theme, whose triggers take the installed
# files in, and nautilus-python, which runs the actions of GNOME Files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "${runtime_recommends}, desktop-file-utils, shared-mime-info, hicolor-icon-theme")
string(REGEX REPLACE "^, " "" CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${runtime_suggests}, python3-nautilus")
string(REGEX REPLACE "^, " "" CPACK_DEBIAN_PACKAGE_SUGGESTS "${CPACK_DEBIAN_PACKAGE_SUGGESTS}")
# A package of main may depend on packages of main alone (cindervox_read_runtime_libraries
# refuses anything else); with something of non-free only recommended or suggested, main is
# where the package belongs.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)

# The documentation Debian asks of every package, in /usr/share/doc/cindervox: the machine-readable
# copyright file (the program's own licence, the Apache License 2.0 of LICENSE, then every library
# of the list with its licence) and the changelog, compressed. cmake/changelog's newest entry must
# be the project's version.
set(doc_out ${CMAKE_BINARY_DIR}/share/doc/cindervox)
cindervox_write_copyright(runtime ${CMAKE_SOURCE_DIR}/cmake/licences Apache-2.0
                          "2026 The Cindervox developers" "${CINDERVOX_MAINTAINER}"
                          ${doc_out}/copyright)
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^cindervox \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/changelog: the newest entry is not version ${PROJECT_VERSION}: "
          "${changelog_top}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
# -n: no name or time in the header, so the same changelog makes the same file.
add_custom_command(
  OUTPUT ${doc_out}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/cmake/changelog > ${doc_out}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/changelog
  COMMENT "Compressing the changelog")
add_custom_target(cindervox_changelog ALL DEPENDS ${doc_out}/changelog.gz)
if(TARGET cindervox)
  add_dependencies(cindervox cindervox_changelog)
  install(FILES ${doc_out}/copyright ${doc_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cindervox)
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
