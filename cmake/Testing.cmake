# vexa_add_test(name source...) builds one test, links the client library and
# registers it with CTest to run on Qt's offscreen platform.
function(vexa_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vexaharness)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0"
    TIMEOUT 300)
endfunction()
