# What `cmake --install` and the packages put on a machine: the executable,
# its man page and the shell completions. The development gateway and the
# tests stay in the build folder.
include(GNUInstallDirs)

install(TARGETS tavrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # The man page carries the version the program prints.
  configure_file(${CMAKE_SOURCE_DIR}/man/tavrin.1.in ${CMAKE_BINARY_DIR}/man/tavrin.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/tavrin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT man_plain)
  # Debian ships man pages compressed with gzip -9n (no name or time stamp
  # inside, so the package is reproducible); the .deb takes this copy.
  find_program(TAVRIN_GZIP gzip)
  if(TAVRIN_GZIP)
    set(man_gz ${CMAKE_BINARY_DIR}/man/deb/tavrin.1.gz)
    add_custom_command(OUTPUT ${man_gz}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/man/tavrin.1 ${CMAKE_BINARY_DIR}/man/deb/tavrin.1
      COMMAND ${TAVRIN_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/deb/tavrin.1
      DEPENDS ${CMAKE_BINARY_DIR}/man/tavrin.1
      VERBATIM)
    add_custom_target(man_gz ALL DEPENDS ${man_gz})
    install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man_deb EXCLUDE_FROM_ALL)
  endif()
  install(FILES completions/tavrin.bash RENAME tavrin
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completions/tavrin.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # zsh looks in site-functions below an ordinary prefix, but Debian's zsh
  # reads packaged completions from vendor-completions only: the .deb takes
  # the second component, every other install the first.
  install(FILES completions/_tavrin DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    COMPONENT zsh_site)
  install(FILES completions/_tavrin DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
    COMPONENT zsh_vendor EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR TavrinHQ)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the TavrinHQ LLM gateway")
set(CPACK_PACKAGE_DESCRIPTION
  "tavrin signs in to the TavrinHQ gateway (API key or OAuth device sign-in), reports the credential and its spending, starts coding agents (Claude Code, Copilot CLI, OpenCode) with the credential only in their environment, and writes the gateway into OpenCode's and Pi's configuration files.")
set(CPACK_PACKAGE_CONTACT "TavrinHQ <support@tavrinhq.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://docs.tavrinhq.com")
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" tavrin_platform)
set(CPACK_PACKAGE_FILE_NAME "tavrin-${PROJECT_VERSION}-${tavrin_platform}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, so nothing in the executable names it and
# dpkg-shlibdeps cannot find it: declared here. 7.85 brought the protocol
# list option every request sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")

# Which components each generator takes (see the zsh rules above).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackGenerators.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/CPackGenerators.cmake "
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(zsh_component zsh_vendor)
  set(man_component man_deb)
else()
  set(zsh_component zsh_site)
  set(man_component man_plain)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
  \"${CMAKE_BINARY_DIR};tavrin;Unspecified;/\"
  \"${CMAKE_BINARY_DIR};tavrin;\${zsh_component};/\"
  \"${CMAKE_BINARY_DIR};tavrin;\${man_component};/\")
")
include(CPack)

# Checks of the installed layout, the man page and the completions, run by
# ctest from a scratch prefix (tests/install).
function(tavrin_install_tests)
  set(dir ${CMAKE_SOURCE_DIR}/tests/install)
  add_test(NAME install_layout COMMAND ${dir}/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 120)
  foreach(shell bash zsh fish)
    add_test(NAME completion_${shell} COMMAND ${dir}/completion_test.sh ${shell} ${CMAKE_BINARY_DIR})
    set_tests_properties(completion_${shell} PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endfunction()
