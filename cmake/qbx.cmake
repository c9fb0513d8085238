# Helpers shared by every folder.

# Shared libraries resolve every symbol at link time, except in the fuzz build, where
# clang's sanitizer runtime comes with the executable.
if(QBX_FUZZ)
  set(QBX_NO_UNDEFINED "")
else()
  set(QBX_NO_UNDEFINED -Wl,--no-undefined)
endif()

# GCC 12's LeakSanitizer takes a dynamic TLS block that malloc happened to place 16 bytes
# into a page for an old glibc's, reads a bogus range from the bytes before it and crashes
# its tracer at exit (google/sanitizers#1322): tests run without its __tls_get_addr hook.
set(QBX_TEST_SANITIZER_PROPERTIES)
if(QBX_SANITIZE)
  set(QBX_TEST_SANITIZER_PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=string_append::intercept_tls_get_addr=0")
endif()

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
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${QBX_TEST_SANITIZER_PROPERTIES})
endfunction()

# qbx_integration_test(name SOURCES ... LIBS ... [LABELS ...] [SERIAL] [BROWSER]): like a
# unit test, but run against the installed program folder (QBX_TEST_PROGDIR) after the
# install fixture. SERIAL tests run alone (they load the whole machine on purpose). BROWSER
# tests start the browser engine, which on a fully loaded machine misses its own page-call
# time limits: each keeps half of CTest's slots to itself and the tests of one program run
# one at a time, so at most two run together and the rest of the machine stays free. They
# start first, so that their chains run beside the others rather than after them.
function(qbx_integration_test name)
  if(NOT QBX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL;BROWSER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(T_SERIAL_PROPERTY)
  if(T_SERIAL)
    set(T_SERIAL_PROPERTY RUN_SERIAL TRUE)
  elseif(T_BROWSER)
    set(T_SERIAL_PROPERTY PROCESSORS 4 RESOURCE_LOCK ${name} COST 1000)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qbx_testkit GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_LABELS)
    set(T_LABELS integration)
  endif()
  string(REPLACE ";" "\\;" T_LABELS "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
               FIXTURES_REQUIRED progdir
               ENVIRONMENT "QBX_TEST_PROGDIR=${CMAKE_BINARY_DIR}/progdir"
               ${QBX_TEST_SANITIZER_PROPERTIES}
               ${T_SERIAL_PROPERTY})
endfunction()

# qbx_com_server(name SOURCES ... [LIBS ...] [NO_INSTALL]): an in-process COM server
# lib<name>.so with the four exports made from its g_Templates; nothing else leaves the
# module. Installed into the program folder unless NO_INSTALL (test servers).
function(qbx_com_server name)
  cmake_parse_arguments(S "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${S_SOURCES} $<TARGET_OBJECTS:qbx_com_dllentry>)
  target_link_libraries(${name} PRIVATE qbx_com qbx_interfaces ${S_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL ${QBX_NO_UNDEFINED})
  if(NOT S_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION .)
  endif()
endfunction()
