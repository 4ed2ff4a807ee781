# Installation and packages: the program, its desktop entry and its icons.
# `cpack -G DEB` (or TGZ) in the build folder makes the package.
include(GNUInstallDirs)

install(TARGETS vetrolog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.vetrolog.desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.vetrolog.desktop.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/vetrolog-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME com.vetrolog.desktop.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/vetrolog.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME com.vetrolog.desktop.svg)

set(CPACK_PACKAGE_NAME vetrolog)
set(CPACK_PACKAGE_VENDOR Vetrolog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Personal daily activity log: GitHub, GitLab, Jira and Teams on one timeline")
set(CPACK_PACKAGE_CONTACT "Vetrolog <support@vetrolog.invalid>")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the program links decide the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Zones come from the system's time-zone database; updates are installed
# through the desktop's administrator prompt. libcurl is opened on the first
# request, so the linked libraries do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata, pkexec, libcurl4 (>= 7.85)")
# Tokens are kept in the desktop's Secret Service: any provider of it will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | kwalletmanager")
# The program is built with debug information; the package leaves it out.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
