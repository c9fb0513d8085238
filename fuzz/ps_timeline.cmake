qbx_fuzz_target(ps_timeline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ps_timeline.cc LIBS qbx_codecs_ps)
