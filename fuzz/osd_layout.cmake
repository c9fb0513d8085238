qbx_fuzz_target(osd_layout SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/osd_layout.cc LIBS qbx_uiengine)
