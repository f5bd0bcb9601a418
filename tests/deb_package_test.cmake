# `cpack -G DEB` of the build tree, into a folder of its own: the package
# holds each program in usr/bin with its manual page and its completion, the
# documents and the license; its dependencies come from dpkg-shlibdeps; and
# dpkg installs it into a temporary root, which then holds what the install
# lays (installed_tree.cmake), each program answering --version. Says "skipped:" when dpkg-dev is not installed.
#   cmake -DBUILD=DIR -DSOURCE=DIR -DWORK=DIR -DVERSION=X.Y.Z "-DPROGRAMS=A;B" -P deb_package_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)
find_program(SHLIBDEPS dpkg-shlibdeps)
find_program(DPKG dpkg)
if(NOT SHLIBDEPS OR NOT DPKG)
  message("skipped: no dpkg-shlibdeps (dpkg-dev, which .ci/run installs)")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${BUILD}/CPackConfig.cmake"
                        -B "${WORK}/package"
                WORKING_DIRECTORY "${BUILD}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB ended with ${result}:\n${output}")
endif()
file(GLOB packages "${WORK}/package/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages, not one: ${packages}")
endif()

# Its fields and what it holds.
function(package_field name expected_regex)
  execute_process(COMMAND dpkg-deb -f "${packages}" ${name} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT value MATCHES "${expected_regex}")
    message(FATAL_ERROR "the package's ${name} is \"${value}\", not ${expected_regex}")
  endif()
endfunction()
package_field(Package "^patentes$")
package_field(Version "^${VERSION}$")
# dpkg-shlibdeps names the C and C++ libraries with the versions the programs need.
package_field(Depends "(^|, )libc6 \\(>= [0-9.]+\\)(,|$)")
package_field(Depends "(^|, )libstdc\\+\\+6 \\(>= [0-9.]+\\)(,|$)")

execute_process(COMMAND dpkg-deb -c "${packages}" RESULT_VARIABLE result OUTPUT_VARIABLE listing)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c ended with ${result}")
endif()
# Each program, its page and its completion, the documents and the license.
set(wanted usr/share/doc/patentes/LICENSE usr/share/doc/patentes/copyright)
file(GLOB documents RELATIVE "${SOURCE}/docs" "${SOURCE}/docs/*.md")
list(TRANSFORM documents PREPEND usr/share/doc/patentes/)
list(APPEND wanted ${documents})
foreach(program IN LISTS PROGRAMS)
  list(APPEND wanted usr/bin/${program} usr/share/man/man1/${program}.1.gz
       usr/share/bash-completion/completions/${program})
endforeach()
foreach(path IN LISTS wanted)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${path}")
  if(NOT listing MATCHES " \\./${pattern}( -> [^\n]*)?\n")
    message(FATAL_ERROR "the package lacks /${path}; it holds:\n${listing}")
  endif()
endforeach()

# Installed into a root of its own, with a dpkg database of its own.
set(root "${WORK}/root")
file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
file(TOUCH "${root}/var/lib/dpkg/status")
execute_process(COMMAND "${DPKG}" --force-not-root --force-depends "--root=${root}" --log=/dev/null
                        -i "${packages}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg -i ended with ${result}:\n${output}")
endif()
check_installed_tree("${root}/usr" "${SOURCE}" "${VERSION}" "${PROGRAMS}")
file(REMOVE_RECURSE "${WORK}")
