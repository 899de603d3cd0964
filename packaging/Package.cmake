# The Debian package: one install root, /opt/vantrel, plus the systemd unit.
# `scripts/package` builds it; everything the install step lays out goes in.

set(VANTREL_PACKAGE_ROOT /opt/vantrel)
set(VANTREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Files that only the package carries: a plain `cmake --install --prefix ROOT` of a
# node (tests, scripts/cluster) must not write them, and the unit's path is absolute.
set(VANTREL_CFG_EXAMPLES
    cfg/platform/vantrel.conf
    cfg/platform/sysinfo.xml
    cfg/platform/file_sync_cfg.xml
    cfg/platform/nats-server.conf
    cfg/platform/nats-server-leaf.conf
    cfg/product/file_sync_cfg.xml)
foreach(file IN LISTS VANTREL_CFG_EXAMPLES)
  get_filename_component(dir ${file} DIRECTORY)
  install(FILES ${VANTREL_PACKAGING_DIR}/${file} DESTINATION ${dir}
          COMPONENT package EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${VANTREL_PACKAGING_DIR}/vantrel.service
              ${VANTREL_PACKAGING_DIR}/vantrel-prometheus.service
              ${VANTREL_PACKAGING_DIR}/vantrel-prometheus.timer
        DESTINATION /lib/systemd/system COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vantrel developers <vantrel@example.org>")
string(TIMESTAMP VANTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${VANTREL_PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
# The bus's configuration for every node, from a list of the plant's nodes.
install(PROGRAMS ${VANTREL_PACKAGING_DIR}/vantrel-bus-config DESTINATION app/bin
        COMPONENT package EXCLUDE_FROM_ALL)

# The commands' manual pages, compressed as Debian wants them.
set(VANTREL_MAN_PAGES vantrel-status.1 vantrel-ctl.1)
set(VANTREL_MAN_GZ)
foreach(page IN LISTS VANTREL_MAN_PAGES)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    COMMAND gzip -9n -c ${VANTREL_PACKAGING_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    DEPENDS ${VANTREL_PACKAGING_DIR}/man/${page})
  list(APPEND VANTREL_MAN_GZ ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(vantrel_package_changelog ALL
                  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${VANTREL_MAN_GZ})
install(FILES ${VANTREL_MAN_GZ} DESTINATION /usr/share/man/man1 COMPONENT package
        EXCLUDE_FROM_ALL)

# The commands on PATH: links to the root's own, which find the node from where they
# really lie.
foreach(command vantrel-status vantrel-ctl)
  file(CREATE_LINK ${VANTREL_PACKAGE_ROOT}/app/bin/${command}
       ${CMAKE_BINARY_DIR}/packaging/${command} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${command} DESTINATION /usr/bin
          COMPONENT package EXCLUDE_FROM_ALL)
endforeach()

# The README and the documents it links to, where its links find them.
set(VANTREL_DOC_DIR /usr/share/doc/vantrel)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${VANTREL_PACKAGING_DIR}/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${VANTREL_DOC_DIR} COMPONENT package EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VANTREL_DOC_DIR}/docs
        COMPONENT package EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# Examples for monitoring: alerting rules (with their promtool tests) and a dashboard.
install(FILES ${VANTREL_PACKAGING_DIR}/prometheus/vantrel-alerts.yml
              ${VANTREL_PACKAGING_DIR}/prometheus/vantrel-alerts.test.yml
              ${VANTREL_PACKAGING_DIR}/grafana/vantrel-dashboard.json
        DESTINATION ${VANTREL_DOC_DIR}/examples COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${VANTREL_PACKAGING_DIR}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME vantrel COMPONENT package EXCLUDE_FROM_ALL)

# One package holding every component, the unnamed one of the executables included.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${VANTREL_PACKAGE_ROOT})
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps directories identical across the nodes of a platform")
set(CPACK_PACKAGE_DESCRIPTION
    "vantrel runs on every node of a multi-node platform. It starts a Syncthing\n\
of its own, learns the other nodes' Syncthing devices from the platform's NATS\n\
message bus, tells Syncthing which folders to share with them, and raises an\n\
alarm for every file conflict. Everything is installed below /opt/vantrel; the\n\
service runs as the vantrel system user.")
# Library dependencies are computed from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "syncthing, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nats-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(VANTREL_CONFFILES ${CMAKE_BINARY_DIR}/packaging/conffiles)
list(TRANSFORM VANTREL_CFG_EXAMPLES PREPEND ${VANTREL_PACKAGE_ROOT}/ OUTPUT_VARIABLE conffiles)
list(JOIN conffiles "\n" conffiles)
file(WRITE ${VANTREL_CONFFILES} "${conffiles}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VANTREL_CONFFILES}
    ${VANTREL_PACKAGING_DIR}/debian/postinst
    ${VANTREL_PACKAGING_DIR}/debian/prerm
    ${VANTREL_PACKAGING_DIR}/debian/postrm)

set(CPACK_POST_BUILD_SCRIPTS ${VANTREL_PACKAGING_DIR}/StripOpt.cmake)

# After the whole tree is read, so that CPack sees every install rule's component.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include CPack)
