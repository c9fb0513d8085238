# Large-file access of the server; included from server/core/CMakeLists.txt
# (and by server/mpeg until core has its own list).
add_library(qbx_server_sfile STATIC ${CMAKE_CURRENT_LIST_DIR}/sfile.cc ${CMAKE_CURRENT_LIST_DIR}/open_within.cc)
target_include_directories(qbx_server_sfile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qbx_server_sfile PUBLIC qbx_sys qbx_base)

qbx_unit_test(server_sfile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sfile_test.cc
  LIBS qbx_server_sfile)
