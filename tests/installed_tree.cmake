# What the install and the Debian package both lay under their prefix, for
# tests/install_test.cmake and tests/deb_package_test.cmake.

# Under `prefix`: bin/ holds each program of `programs` and nothing else, each
# answering --version with `version`, with its manual page in share/man/man1
# and its completion in share/bash-completion/completions; share/doc/patentes
# holds the license (also as copyright) and every document of `source`/docs.
# Stops the script with the first that is missing.
function(check_installed_tree prefix source version programs)
  file(GLOB installed RELATIVE "${prefix}/bin" "${prefix}/bin/*")
  list(SORT installed)
  set(wanted ${programs})
  list(SORT wanted)
  if(NOT installed STREQUAL wanted)
    message(FATAL_ERROR "${prefix}/bin holds ${installed}, not ${wanted}")
  endif()
  foreach(name IN LISTS programs)
    execute_process(COMMAND "${prefix}/bin/${name}" --version RESULT_VARIABLE result
                    OUTPUT_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "${name} ${version}\n")
      message(FATAL_ERROR "${prefix}/bin/${name} --version ended with ${result}: ${output}")
    endif()
    if(NOT EXISTS "${prefix}/share/man/man1/${name}.1.gz")
      message(FATAL_ERROR "no manual page ${name}.1.gz in ${prefix}/share/man/man1")
    endif()
    if(NOT EXISTS "${prefix}/share/bash-completion/completions/${name}")
      message(FATAL_ERROR "no completion ${name} in ${prefix}/share/bash-completion/completions")
    endif()
  endforeach()
  file(GLOB documents RELATIVE "${source}/docs" "${source}/docs/*.md")
  foreach(document IN LISTS documents ITEMS LICENSE copyright)
    if(NOT EXISTS "${prefix}/share/doc/patentes/${document}")
      message(FATAL_ERROR "no ${document} in ${prefix}/share/doc/patentes")
    endif()
  endforeach()
endfunction()
