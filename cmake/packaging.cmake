# The Debian package (cmake --build <tree> --target package): the miner and
# the project's solver, the systemd unit, the logrotate rule and the alert
# rules, with maintainer scripts that create the service user and folders.
# The package holds its own component only; other install rules of the
# project (solver copies laid out as a miner folder) stay out of it.
set(KORVANE_PACKAGE_COMPONENT korvane-miner)
install(TARGETS miner korvane-solver RUNTIME DESTINATION bin COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/korvane-miner.service
        DESTINATION /lib/systemd/system COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/logrotate/korvane-miner
        DESTINATION /etc/logrotate.d COMPONENT ${KORVANE_PACKAGE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus/korvane-alerts.yml
        DESTINATION share/korvane COMPONENT ${KORVANE_PACKAGE_COMPONENT})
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
serves Prometheus metrics. Alert rules: /usr/share/korvane.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane miner developers <miner@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
    ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
