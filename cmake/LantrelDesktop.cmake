# The program as the desktop and the package system see it: its icons (drawn
# once in SVG, rendered to PNG at build time), desktop entry, AppStream
# metadata and manual pages, where `cmake --install` puts them, and the
# Debian package CPack builds from them.
include(GNUInstallDirs)

# Where the project is published; the AppStream metadata needs web addresses.
set(LANTREL_HOMEPAGE "https://lantrel.example/" CACHE STRING "The project's home page")
set(LANTREL_SCREENSHOT_URL "${LANTREL_HOMEPAGE}screenshot.png" CACHE STRING
    "Where data/screenshot.png is published")
set(LANTREL_MAINTAINER "Lantrel developers <lantrel@lantrel.example>" CACHE STRING
    "The package's maintainer")

find_program(LANTREL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(LANTREL_GZIP gzip REQUIRED)

set(lantrel_data ${PROJECT_SOURCE_DIR}/data)
set(lantrel_out ${PROJECT_BINARY_DIR}/data)
set(lantrel_icon_sizes 16 22 24 32 48 64 128 256)

# The icon at every size the hicolor theme lists for applications, for the
# theme and for the window itself (built into the program, so that the
# window has its icon before, or without, an install).
set(lantrel_pngs)
foreach(size IN LISTS lantrel_icon_sizes)
  set(png ${lantrel_out}/icons/${size}/lantrel.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lantrel_out}/icons/${size}
    COMMAND ${LANTREL_RSVG_CONVERT} --width=${size} --height=${size} --format=png
            --output=${png} ${lantrel_data}/lantrel.svg
    DEPENDS ${lantrel_data}/lantrel.svg
    COMMENT "Rendering the ${size} px icon" VERBATIM)
  list(APPEND lantrel_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

add_library(lantrel_icons OBJECT)
target_link_libraries(lantrel_icons PRIVATE Qt6::Core)
qt_add_resources(lantrel_icons lantrel_icons PREFIX /icons BASE ${lantrel_out}/icons
  FILES ${lantrel_pngs})

# Manual pages and the changelog, compressed as Debian wants them (-n: no
# name or time stamp inside, so the same sources give the same bytes).
set(lantrel_gz)
foreach(pair "lantrel.1;man1" "lantrel.fr.1;fr-man1" "changelog;doc")
  list(GET pair 0 source)
  list(GET pair 1 kind)
  set(gz ${lantrel_out}/${kind}/${source}.gz)
  if(kind STREQUAL "fr-man1")
    set(gz ${lantrel_out}/${kind}/lantrel.1.gz)
  endif()
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lantrel_out}/${kind}
    COMMAND ${LANTREL_GZIP} -9 -n -c ${lantrel_data}/${source} > ${gz}
    DEPENDS ${lantrel_data}/${source}
    COMMENT "Compressing ${source}")
  list(APPEND lantrel_gz ${gz})
endforeach()
add_custom_target(lantrel_docs ALL DEPENDS ${lantrel_gz})

# Known to the desktop by a reverse-DNS id of the project's home, the same
# for the desktop entry, the AppStream metadata and the running program.
set(LANTREL_APP_ID example.lantrel.Lantrel)
configure_file(${lantrel_data}/${LANTREL_APP_ID}.metainfo.xml.in
  ${lantrel_out}/${LANTREL_APP_ID}.metainfo.xml @ONLY)

install(TARGETS lantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${lantrel_data}/${LANTREL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${lantrel_out}/${LANTREL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${lantrel_data}/lantrel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${lantrel_out}/man1/lantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${lantrel_out}/fr-man1/lantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/fr/man1)
install(FILES ${lantrel_out}/doc/changelog.gz ${lantrel_data}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lantrel)

# The Debian package. Its dependencies are what dpkg-shlibdeps finds the
# binary linked against; Qt's French texts are only recommended, since the
# program runs without them (with Qt's own texts in English).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lantrel developers")
set(CPACK_PACKAGE_CONTACT ${LANTREL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop TCP terminal for text-based network services")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LANTREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LANTREL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# The synopsis comes from the summary above; this is the extended part.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Lantrel is one window in which you talk by hand to a text-based network
service (SMTP, POP3, Redis, memcached, IRC, HTTP, a device's console). A
coloured transcript sits above a one-line input: what you type goes to the
server followed by CR LF, what the server sends comes back line by line.
The program's messages are in French.")
include(CPack)
