qbx_fuzz_target(neighbour_message SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/neighbour_message.cc LIBS qbx_net)
