qbx_fuzz_target(box_pack_clock SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/box_pack_clock.cc LIBS qbx_box)
