qbx_fuzz_target(ps_audio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ps_audio.cc LIBS qbx_codecs_ps)
