# Installation and packages.
#   cmake --install build [--prefix P]   bin/kelvane, its manual page, the bash
#                                        and zsh completions, README and LICENSE
#   cpack --config build/CPackConfig.cmake -G DEB|TGZ   (Linux)
#   cpack --config build-win/CPackConfig.cmake -G ZIP   (the Windows build)
include(GNUInstallDirs)

set(KELVANE_VERSION 2.00)
set(KELVANE_PACKAGE_MAINTAINER "the Kelvane developers <kelvane@example.org>"
  CACHE STRING "Name and address that the Debian package names as its maintainer")

if(WIN32)
  # One folder to unpack: the program, and the texts as Windows reads them.
  install(TARGETS kelvane RUNTIME DESTINATION .)
  foreach(text README.md LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\n" "\r\n" content "${content}")
    get_filename_component(stem ${text} NAME_WE)
    file(WRITE ${PROJECT_BINARY_DIR}/package/${stem}.txt "${content}")
    install(FILES ${PROJECT_BINARY_DIR}/package/${stem}.txt DESTINATION .)
  endforeach()
  # The MinGW-w64 run-time linked into kelvane.exe asks for its notice to
  # travel with the program.
  set(mingw_notice /usr/share/doc/mingw-w64-x86-64-dev/copyright)
  if(MINGW AND EXISTS ${mingw_notice})
    install(FILES ${mingw_notice} DESTINATION . RENAME MINGW-W64-RUNTIME.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/kelvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completion/kelvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME kelvane)
  install(FILES completion/_kelvane DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${KELVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "the Kelvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, extract and inject the files of FAT floppy disk images")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
endif()

# Debian: a package as Debian's own tools expect it (lintian reads it).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (CPack puts the summary above it as the first line.)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kelvane works on image files of FAT floppy disks (160 KB to 2.88 MB,
12-bit or 16-bit FAT), also when another program put a header in front
of the boot sector. It lists an image's tree, extracts files flat or with
their directories, injects host files into an image, and creates blank
images of 21 floppy formats. DOS code pages and VFAT long names are
supported.")
# The Debian package also carries a compressed manual page, a changelog and
# the licence as Debian's copyright file; they are made in the package's
# staging folder.
set(KELVANE_DEB_CHANGELOG_DATE "Thu, 24 Dec 2026 00:00:00 +0000")
configure_file(cmake/package_staging.cmake.in ${PROJECT_BINARY_DIR}/package_staging.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/package_staging.cmake)

include(CPack)
