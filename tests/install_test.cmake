# `cmake --install` of the build tree into a fresh prefix: the program and
# the six tools land in PREFIX/bin and run from there, each with its manual
# page in PREFIX/share/man/man1 and its completion in
# PREFIX/share/bash-completion/completions; the license and the documents (SOURCE/docs)
# in PREFIX/share/doc/patentes.
#   cmake -DBUILD=DIR -DSOURCE=DIR -DPREFIX=DIR -DVERSION=X.Y.Z -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${result}")
endif()
foreach(name patentes patentes-verificar patentes-estadisticas patentes-buscar patentes-volcar
             patentes-cargar patentes-dibujar)
  execute_process(COMMAND "${PREFIX}/bin/${name}" --version RESULT_VARIABLE result
                  OUTPUT_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "${name} ${VERSION}\n")
    message(FATAL_ERROR "${PREFIX}/bin/${name} --version ended with ${result}: ${output}")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/share/doc/patentes/LICENSE")
  message(FATAL_ERROR "no LICENSE in PREFIX/share/doc/patentes")
endif()
file(GLOB installed RELATIVE "${PREFIX}/bin" "${PREFIX}/bin/*")
list(LENGTH installed count)
if(NOT count EQUAL 7)
  message(FATAL_ERROR "PREFIX/bin holds ${installed}, not the program and six tools alone")
endif()
foreach(name IN LISTS installed)
  if(NOT EXISTS "${PREFIX}/share/man/man1/${name}.1.gz")
    message(FATAL_ERROR "no manual page ${name}.1.gz in PREFIX/share/man/man1")
  endif()
  if(NOT EXISTS "${PREFIX}/share/bash-completion/completions/${name}")
    message(FATAL_ERROR "no completion ${name} in PREFIX/share/bash-completion/completions")
  endif()
endforeach()
file(GLOB documents RELATIVE "${SOURCE}/docs" "${SOURCE}/docs/*.md")
foreach(document IN LISTS documents)
  if(NOT EXISTS "${PREFIX}/share/doc/patentes/${document}")
    message(FATAL_ERROR "no ${document} in PREFIX/share/doc/patentes")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
