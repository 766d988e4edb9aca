# The component text benchmark reads and writes the test harness classes.
target_sources(bench_dfm PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DfmHarness.cpp)
