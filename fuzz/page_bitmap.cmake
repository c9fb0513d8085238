qbx_fuzz_target(page_bitmap SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_bitmap.cc LIBS qbx_uiengine_screen)
