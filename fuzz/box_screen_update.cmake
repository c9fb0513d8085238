qbx_fuzz_target(box_screen_update SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/box_screen_update.cc LIBS qbx_box)
