# `cmake --install` of the build tree into a fresh prefix: each program lands
# in PREFIX/bin and runs from there, with its manual page and its completion;
# the license and the documents (SOURCE/docs) in PREFIX/share/doc/patentes.
#   cmake -DBUILD=DIR -DSOURCE=DIR -DPREFIX=DIR -DVERSION=X.Y.Z "-DPROGRAMS=A;B" -P install_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${result}")
endif()
check_installed_tree("${PREFIX}" "${SOURCE}" "${VERSION}" "${PROGRAMS}")
file(REMOVE_RECURSE "${PREFIX}")
