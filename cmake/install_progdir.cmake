# Installs the build into a test program folder, emptied first.
file(REMOVE_RECURSE "${PROGDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PROGDIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install into ${PROGDIR} failed: ${result}")
endif()
