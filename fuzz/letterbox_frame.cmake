qbx_fuzz_target(letterbox_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/letterbox_frame.cc LIBS qbx_letterbox_frame)
