qbx_fuzz_target(png_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/png_image.cc LIBS qbx_gdi)
