# Installed layout:
#   <prefix>/lib/quendral/quendral         the program; the site's method data files go beside it
#   <prefix>/lib/quendral/quendral-seal
#   <prefix>/bin/quendral -> ../lib/quendral/quendral (and quendral-seal likewise)
#   <prefix>/share/quendral/samples/       the six sample method data files
# The program finds its files through its resolved executable path, so the bin/ link works.
include(GNUInstallDirs)

set(QUENDRAL_APP_ID org.quendral.Quendral)
set(QUENDRAL_LIBEXEC_DIR lib/quendral)

install(TARGETS quendral RUNTIME DESTINATION ${QUENDRAL_LIBEXEC_DIR})
install(TARGETS quendral-seal RUNTIME DESTINATION ${QUENDRAL_LIBEXEC_DIR})

# The sample method data files go where nothing looks for real method data; a site puts its own
# files into lib/quendral/, which the package never touches beyond its two programs.
install(FILES ${QUENDRAL_SAMPLE_DATA_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quendral/samples)

foreach(program quendral quendral-seal)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${QUENDRAL_LIBEXEC_DIR}/${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)
  ")
endforeach()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# The package's changelog names the version being built.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quendral \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\"; its first entry must be "
                      "for version ${PROJECT_VERSION}")
endif()

# Manual pages, the changelog and the README go compressed, as Debian keeps them; gzip -n leaves
# no time stamp in them, so a rebuild gives the same bytes.
set(QUENDRAL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(compressed)
foreach(source quendral.1 quendral-seal.1 changelog ../README.md)
  get_filename_component(name ${source} NAME)
  set(input ${CMAKE_CURRENT_LIST_DIR}/${source})
  set(output ${QUENDRAL_PACKAGING_OUT}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENDRAL_PACKAGING_OUT}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${input} ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(quendral_compressed_docs ALL DEPENDS ${compressed})

install(FILES ${QUENDRAL_PACKAGING_OUT}/quendral.1.gz ${QUENDRAL_PACKAGING_OUT}/quendral-seal.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(QUENDRAL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quendral)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${QUENDRAL_PACKAGING_OUT}/changelog.gz
              ${QUENDRAL_PACKAGING_OUT}/README.md.gz
        DESTINATION ${QUENDRAL_DOC_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/99-quendral.rules DESTINATION ${QUENDRAL_DOC_DIR}/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quendral)

# Debian package: cpack -G DEB in the build folder (scripts/package builds it with Debian's flags
# and checks it).
set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quendral maintainers <maintainers@quendral.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update the method data of a photometer over a serial port")
set(CPACK_PACKAGE_DESCRIPTION [=[Quendral brings the method data of a photometer (the set of measuring methods
the meter offers) up to date. It searches the serial ports COM1 to COM4 at
once for a switched-on meter, identifies its model from the meter's reply, and
sends it the method data file of that model line by line, judging every reply,
with a time-out per line, Retry and Cancel, progress and elapsed time. A meter
that reports only a generic identity is given its model in a dialog, and the
model's ID is then written into it.

USB serial adapters are found without setting anything. Method data files are
checked with a CRC-16 over name and content, so a damaged or renamed file is
never sent. The site puts the files from its meter's vendor into
/usr/lib/quendral/, which the package leaves alone; sample files for a first
look are in /usr/share/quendral/samples/. quendral-seal seals and checks
method data files.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY quendral)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
