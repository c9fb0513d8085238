# Helpers shared by every folder.

# qbx_unit_test(name SOURCES ... LIBS ...): a GoogleTest binary registered with CTest, label "unit".
function(qbx_unit_test name)
  if(NOT QBX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  string(REPLACE ";" "\\;" T_LABELS "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()

# qbx_integration_test(name SOURCES ... LIBS ... [LABELS ...]): like a unit test, but run
# against the installed program folder (QBX_TEST_PROGDIR) after the install fixture.
function(qbx_integration_test name)
  if(NOT QBX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qbx_testkit GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_LABELS)
    set(T_LABELS integration)
  endif()
  string(REPLACE ";" "\\;" T_LABELS "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
               FIXTURES_REQUIRED progdir
               ENVIRONMENT "QBX_TEST_PROGDIR=${CMAKE_BINARY_DIR}/progdir")
endfunction()
