# The Debian package, built by `cmake --build build --target package`.
#
# The three executables live together in TARUVIO_INSTALL_PROGRAM_DIR, so the admin tool finds
# the Access reader beside itself and both find db5.mdb beside them. That db5.mdb is a link,
# shipped dangling, to the database in /var/lib/taruvio: the directory of the executables never
# needs to be writable, and the package manages only the link, never the database.
# taruvio.conf beside them is likewise a link, to /etc/taruvio/taruvio.conf: the administrator
# writes that file when the school moves to a server; the package never ships, changes or
# removes it, and until it is there the dangling link reads as no file (the db5.mdb is used).

set(TARUVIO_DATA_DIR /var/lib/taruvio)
set(TARUVIO_CONFIG_DIR /etc/taruvio)
set(TARUVIO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TARUVIO_PACKAGING_BINARY_DIR ${CMAKE_BINARY_DIR}/packaging)

# The release's version (TARUVIO_PACKAGE_VERSION, read from the changelog by the top-level
# CMakeLists.txt) and date, from the changelog's newest entry, go into the manual pages and the
# AppStream metainfo.
file(STRINGS ${TARUVIO_PACKAGING_DIR}/changelog TARUVIO_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
if(NOT TARUVIO_CHANGELOG_TRAILER MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry's date is not in Debian's form")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
    set(month 0${month})
endif()
set(TARUVIO_RELEASE_DATE ${year}-${month}-${day})
# The manual pages in English and, under zh_CN/, in Simplified Chinese.
foreach(file taruvio.1 taruvio-admin.1 zh_CN/taruvio.1 zh_CN/taruvio-admin.1
        org.taruvio.Taruvio.metainfo.xml)
    configure_file(${TARUVIO_PACKAGING_DIR}/${file} ${TARUVIO_PACKAGING_BINARY_DIR}/${file} @ONLY)
endforeach()

# Debian wants manual pages and the changelog compressed, without a time stamp inside.
find_program(TARUVIO_GZIP gzip REQUIRED)
set(TARUVIO_COMPRESSED)
foreach(file taruvio.1 taruvio-admin.1 zh_CN/taruvio.1 zh_CN/taruvio-admin.1 changelog)
    set(in ${TARUVIO_PACKAGING_BINARY_DIR}/${file})
    if(file STREQUAL changelog)
        set(in ${TARUVIO_PACKAGING_DIR}/${file})
    endif()
    set(out ${TARUVIO_PACKAGING_BINARY_DIR}/${file}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${TARUVIO_GZIP} -9nc ${in} > ${out}
        DEPENDS ${in}
        VERBATIM)
    list(APPEND TARUVIO_COMPRESSED ${out})
endforeach()
add_custom_target(taruvio_packaging_files ALL DEPENDS ${TARUVIO_COMPRESSED})

# /usr/bin holds links to the executables; the database and configuration links point out of
# the package.
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/bin\")
    foreach(program taruvio taruvio-admin)
        file(CREATE_LINK ../${TARUVIO_INSTALL_PROGRAM_DIR}/\${program} \"\${root}/bin/\${program}\"
            SYMBOLIC)
    endforeach()
    file(CREATE_LINK ${TARUVIO_DATA_DIR}/db5.mdb
        \"\${root}/${TARUVIO_INSTALL_PROGRAM_DIR}/db5.mdb\" SYMBOLIC)
    file(CREATE_LINK ${TARUVIO_CONFIG_DIR}/taruvio.conf
        \"\${root}/${TARUVIO_INSTALL_PROGRAM_DIR}/taruvio.conf\" SYMBOLIC)
")

install(FILES ${TARUVIO_PACKAGING_DIR}/taruvio.desktop DESTINATION share/applications)
install(FILES ${TARUVIO_PACKAGING_BINARY_DIR}/org.taruvio.Taruvio.metainfo.xml
    DESTINATION share/metainfo)
install(FILES ${TARUVIO_PACKAGING_DIR}/icons/taruvio.svg
    DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${TARUVIO_PACKAGING_DIR}/icons/taruvio-${size}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME taruvio.png)
endforeach()
install(FILES ${TARUVIO_PACKAGING_BINARY_DIR}/taruvio.1.gz
    ${TARUVIO_PACKAGING_BINARY_DIR}/taruvio-admin.1.gz
    DESTINATION share/man/man1)
install(FILES ${TARUVIO_PACKAGING_BINARY_DIR}/zh_CN/taruvio.1.gz
    ${TARUVIO_PACKAGING_BINARY_DIR}/zh_CN/taruvio-admin.1.gz
    DESTINATION share/man/zh_CN/man1)
install(FILES ${TARUVIO_PACKAGING_BINARY_DIR}/changelog.gz ${TARUVIO_PACKAGING_DIR}/copyright
    DESTINATION share/doc/taruvio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taruvio)
set(CPACK_PACKAGE_VENDOR "Taruvio")
set(CPACK_PACKAGE_VERSION ${TARUVIO_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Taruvio maintainers <taruvio@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "student records for a school office")
# The extended description in short lines; the synopsis above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Taruvio keeps a school office's student records: students, courses,
grades checked by a fixed score-band rule, and super-user accounts, with
queries and printed reports. Everything the operator sees is in
Simplified Chinese. The database lives in /var/lib/taruvio and is made
with taruvio-admin; a school that keeps its data on a PostgreSQL server
names it in /etc/taruvio/taruvio.conf.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the executables link (Qt, libsodium, libmdb, QuaZip ...);
# what they load at run time or only look for is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, fonts-noto-cjk")
# Qt's IBus plugin comes with libqt6gui6; Fcitx 5 needs its own. The server driver serves a
# school whose taruvio.conf names a PostgreSQL server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fcitx5-frontend-qt6, qt6-translations-l10n, fonts-liberation2, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ibus-libpinyin | fcitx5-chinese-addons")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TARUVIO_PACKAGING_DIR}/preinst ${TARUVIO_PACKAGING_DIR}/postinst
    ${TARUVIO_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Sources are never packaged from here; a stray `package_source` would sweep up build folders.
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")

include(CPack)
