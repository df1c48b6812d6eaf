# What every test runs with: Qt's offscreen platform, and under the sanitizers
# the leak check, minus what system libraries keep for the whole process.
set(VEXA_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "ASAN_OPTIONS=detect_leaks=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# vexa_add_test(name source...) builds one test, links the client library and
# registers it with CTest to run on Qt's offscreen platform.
function(vexa_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vexaharness)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${VEXA_TEST_ENVIRONMENT}" TIMEOUT 300)
endfunction()
