# Installs the build into a test program folder, emptied first, and registers its servers
# once into PROGDIR.registry: each test's copy of the folder starts from that registry with
# its own paths, instead of writing every value again.
file(REMOVE_RECURSE "${PROGDIR}" "${PROGDIR}.registry" "${PROGDIR}.setup")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PROGDIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install into ${PROGDIR} failed: ${result}")
endif()
set(setup "${PROGDIR}.setup")
file(MAKE_DIRECTORY "${PROGDIR}.registry" "${setup}/root" "${setup}/tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QBX_REGISTRY=${PROGDIR}.registry" "QBX_ROOT=${setup}/root"
                        "QBX_ATOMS=${setup}/atoms" "QBX_DEBUG_LOG=${setup}/debug.log" "TMPDIR=${setup}/tmp"
                        "${PROGDIR}/qbxregsvr" /s --all
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "qbxregsvr --all into ${PROGDIR}.registry failed: ${result}")
endif()
file(REMOVE_RECURSE "${setup}")
