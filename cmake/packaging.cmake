# Installation and the Debian package: the programs, their man pages (compressed),
# the copyright and the changelog. `cpack -G DEB` in the build folder makes
# tapetone_<version>_amd64.deb; its dependencies are computed from the binaries.
include(GNUInstallDirs)

# Writes `source` with the project's version filled in and installs it gzipped
# (no name or time stamp inside, so that the package is reproducible).
function(tapetone_install_gzipped source name destination)
  configure_file(${source} ${CMAKE_BINARY_DIR}/share/${name} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/share/${name}.gz
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/share/${name} > ${CMAKE_BINARY_DIR}/share/${name}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/share/${name}
    VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS ${CMAKE_BINARY_DIR}/share/${name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/share/${name}.gz DESTINATION ${destination})
endfunction()

if(WIN32)
  # The Windows zip: tapetone-<version>-win64.zip with the programs, the
  # decoder's DLLs (src/decode), a README of its own that says what the zip
  # holds, the licence, and the notices and licence texts of the libraries.
  install(TARGETS tapetone RUNTIME DESTINATION .)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${CMAKE_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
  if(TAPETONE_DECODER_ENABLED)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/NOTICES.txt.in
                   ${CMAKE_BINARY_DIR}/NOTICES.txt @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/NOTICES.txt DESTINATION .)
    install(DIRECTORY ${TAPETONE_WIN_DEPS}/licences/ DESTINATION licences)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tapetone-${PROJECT_VERSION}-win64)
else()
  install(TARGETS tapetone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  tapetone_install_gzipped(${CMAKE_SOURCE_DIR}/man/tapetone.1.in tapetone.1
                           ${CMAKE_INSTALL_MANDIR}/man1)
  tapetone_install_gzipped(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in changelog
                           ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tapetone)
endif()

set(CPACK_PACKAGE_NAME tapetone)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tapetone authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cassette program images to WAV tape signals and back")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The tapetone authors <tapetone@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tapetone converts a program image for an 8-bit computer that loads its
software from cassette (a ten-byte name, a load address, a length and the
payload) into a WAV file of the cassette signal: played into the computer's
tape input, the file is what its loader reads.

tapetone-decode goes the other way: a recording of a tape, through whatever a
deck and a sound card did to it, becomes its images again, each with a
verdict on how clearly it was heard.")
include(CPack)
