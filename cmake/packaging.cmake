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
set(CPACK_PACKAGE_CONTACT "Cindervox maintainers <cindervox@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archiver: zip files and unzip archives from the file manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Cindervox zips files and unzips archives (ZIP, GZip, BZip2, Tar, 7z, RAR, ARJ,\n"
    "LHA, disk images, OpenPGP and more) from the file manager's context menu, with\n"
    "progress windows, passphrase prompts and result notifications.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the linked libraries, what the program loads at run time, which dpkg-shlibdeps cannot
# see: the 7-Zip module the 7z and disk-image reader loads, libcurl and OpenLDAP (loaded at first
# use, platform/network_libraries.cc; the second names are their later Debian names), libgcrypt
# (IDEA, loaded at first use, crypto/idea_cfb.cc), libcrypto, liblzma, libwavpack and libbz2
# (loaded at the first call of one of their functions, core/lazy_libraries.h), and the opener of
# the pages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "p7zip-full, libcurl4 | libcurl4t64, libldap-2.5-0 | libldap2, libgcrypt20, libssl3 (>= 3.0.0) | libssl3t64, liblzma5 (>= 5.1.1alpha+20120614), libwavpack1 (>= 5.0.0), libbz2-1.0, xdg-utils")
# The desktop's databases and icon theme, whose triggers take the installed files in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, shared-mime-info, hicolor-icon-theme")
# The actions of GNOME Files run as an extension of nautilus-python.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
