# Install-time part of trlPkgConfig.cmake.
trl_prefixed(TRL_PC_LIBDIR "${trl_libdir}")
trl_prefixed(TRL_PC_INCLUDEDIR "${trl_includedir}")
trl_install_configured("${TRL_SOURCE_DIR}/cmake/trl.pc.in" "${trl_libdir}/pkgconfig/trl.pc")
