# The Debian package (cmake --build <tree> --target package): the miner, its
# exec trampoline and the project's solver with their manual pages, the
# systemd unit and its GPU drop-in, the logrotate rule and the alert rules,
# with maintainer scripts that create the service user and folders, and what
# Debian asks of every package (copyright, changelog, lintian overrides with
# their reasons).
# The package holds its own component only; other install rules of the
# project (solver copies laid out as a miner folder) stay out of it.
set(KORVANE_PACKAGE_COMPONENT korvane-miner)
install(TARGETS miner korvane-solver RUNTIME DESTINATION bin COMPONENT ${KORVANE_PACKAGE_COMPONENT})
# The miner starts every child through it; it finds it there from bin.
install(TARGETS korvane-exec-trampoline RUNTIME DESTINATION ${KORVANE_LIBEXEC_DIR}
        COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/korvane-miner.service
        DESTINATION /lib/systemd/system COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/logrotate/korvane-miner
        DESTINATION /etc/logrotate.d COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus/korvane-alerts.yml
              ${PROJECT_SOURCE_DIR}/deploy/systemd/korvane-miner-gpu.conf
        DESTINATION share/korvane COMPONENT ${KORVANE_PACKAGE_COMPONENT})

# Debian's changelog is installed compressed, without name or time stamp.
set(KORVANE_CHANGELOG ${PROJECT_BINARY_DIR}/deploy/changelog)
add_custom_command(OUTPUT ${KORVANE_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/deploy/debian/changelog ${KORVANE_CHANGELOG}
  COMMAND gzip -9nf ${KORVANE_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog VERBATIM)
add_custom_target(korvane-package-changelog ALL DEPENDS ${KORVANE_CHANGELOG}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/copyright ${KORVANE_CHANGELOG}.gz
        DESTINATION share/doc/korvane-miner COMPONENT ${KORVANE_PACKAGE_COMPONENT})

# The manual pages, compressed the same way, as Debian wants them.
set(KORVANE_MAN_PAGES)
foreach(page miner.1 korvane-solver.1)
  set(compressed ${PROJECT_BINARY_DIR}/docs/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/docs/man/${page}
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/docs/man/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND KORVANE_MAN_PAGES ${compressed})
endforeach()
add_custom_target(korvane-man-pages ALL DEPENDS ${KORVANE_MAN_PAGES})
install(FILES ${KORVANE_MAN_PAGES} DESTINATION share/man/man1 COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/lintian-overrides
        DESTINATION share/lintian/overrides RENAME korvane-miner
        COMPONENT ${KORVANE_PACKAGE_COMPONENT})
set(CPACK_COMPONENTS_ALL ${KORVANE_PACKAGE_COMPONENT})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-miner)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mining client for the Korvane blockchain")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Registers with a mining pool, runs a solver program per work seed,
verifies and classifies every solution and submits shares to the pool.
Runs as the korvane-miner systemd service (not enabled on install) and
serves Prometheus metrics. Alert rules and the GPU hosts' drop-in for
the unit: /usr/share/korvane.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane miner developers <miner@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts need
# adduser (deb-systemd-invoke comes with init-system-helpers, which is
# essential).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
    ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
