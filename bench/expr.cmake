# The expression benchmark compares with muparser (Debian libmuparser-dev),
# which only the benchmark links.
pkg_check_modules(MUPARSER REQUIRED IMPORTED_TARGET muparser)
target_link_libraries(bench_expr PRIVATE PkgConfig::MUPARSER)
