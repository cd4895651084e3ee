# Installing and packaging: install rules for the run-time, the tools, the
# man pages, the docs and the bash completion, and a CPack .deb. Kept apart
# from the build rules; CMakeLists.txt includes it last, when every target
# exists.
include(GNUInstallDirs)
# Debian names the doc directory after the package.
set(YB_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/yarrow-basic)

set(YB_INSTALLED_PROGRAMS yb ybasm ybdis ybbind)
foreach(prog ${YB_INSTALLED_PROGRAMS})
  if(NOT TARGET ${prog})
    message(FATAL_ERROR "install.cmake: no target ${prog}")
  endif()
endforeach()
# The version the tools print with --version (set where the tool targets
# are defined, wherever that is).
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tools/lib/cli.cpp TARGET_DIRECTORY ybasm APPEND PROPERTY
  COMPILE_DEFINITIONS YB_VERSION="${PROJECT_VERSION}")

install(TARGETS ${YB_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The toolkit's lazy modules, loaded on first use. A bound program is a copy
# of yb that may live anywhere, so besides its own folder the toolkit looks
# in the install's module folder (this prefix's and the package's) and in
# the one beside a yb that was moved with its tree ("../" + the folder).
set(YB_MODULE_SUBDIR ${CMAKE_INSTALL_LIBDIR}/yarrow-basic)
install(TARGETS yb_audio LIBRARY DESTINATION ${YB_MODULE_SUBDIR})
set(YB_MODULE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/yarrow-basic /usr/${YB_MODULE_SUBDIR} ../${YB_MODULE_SUBDIR})
list(REMOVE_DUPLICATES YB_MODULE_DIRS)
string(REPLACE ";" ":" YB_MODULE_DIRS "${YB_MODULE_DIRS}")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/window/toolkit/modules.cpp TARGET_DIRECTORY yb_toolkit APPEND PROPERTY
  COMPILE_DEFINITIONS YB_MODULE_DIRS="${YB_MODULE_DIRS}")

file(GLOB YB_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${YB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

file(GLOB YB_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES README.md LICENSE ${YB_DOC_PAGES} DESTINATION ${YB_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${YB_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.ybs" PATTERN "*.md")

# bash-completion loads a command's file on first use from this directory.
foreach(prog ybasm ybdis ybbind)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/yb-tools.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${prog})
endforeach()

# The .deb: `cpack -G DEB` in the build directory (the `package` target).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yarrow-basic)
set(CPACK_PACKAGE_VENDOR "Yarrow BASIC run-time developers")
set(CPACK_PACKAGE_CONTACT "Yarrow BASIC run-time developers <yarrow-basic@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run-time for Yarrow BASIC B-code programs, with assembler and binder")
set(CPACK_PACKAGE_DESCRIPTION "yb runs Yarrow BASIC B-code program images, bound to it as one executable. ybbind binds and extracts images, ybasm and ybdis assemble and disassemble the B-code text form.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# An installed yb carries no symbols, so nobody has a reason to strip a
# program bound to it (which would cut off its image).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libqt6core6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6widgets6 (>= 6.2), libqt6printsupport6 (>= 6.2), libqt6multimedia6 (>= 6.2), libjpeg62-turbo (>= 1.3), libmimalloc2.0, libcups2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, binutils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)

# The package test builds the .deb from this build tree and installs it
# into a scratch root (tests/package_test.sh).
find_program(YB_DPKG_DEB dpkg-deb)
if(YB_DPKG_DEB AND NOT YB_FUZZ)
  add_test(NAME Package.DebBuildsListsAndInstalls
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(Package.DebBuildsListsAndInstalls PROPERTIES TIMEOUT 600)
endif()
