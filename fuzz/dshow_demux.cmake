qbx_fuzz_target(dshow_demux SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dshow_demux.cc LIBS qbx_dshow_ffmpeg)
