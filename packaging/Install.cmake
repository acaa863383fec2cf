# Installed layout:
#   <prefix>/lib/quendral/quendral         the program (a site that keeps its method data files
#   <prefix>/lib/quendral/quendral-seal    beside it still has them found first)
#   <prefix>/bin/quendral -> ../lib/quendral/quendral (and quendral-seal likewise)
#   <prefix>/bin/quendral-meter            the meter imitation, for trying the program and for
#                                          training without a meter (a package of its own)
#   <prefix>/share/quendral/samples/       the six sample method data files, used only when named
# The program finds its own folder through its resolved executable path, so the bin/ link works.
# Nothing is installed into a folder the program looks in for method data: not beside the
# programs, not into <prefix>/share/quendral/ itself.
include(GNUInstallDirs)

set(QUENDRAL_APP_ID org.quendral.Quendral)
set(QUENDRAL_LIBEXEC_DIR lib/quendral)

install(TARGETS quendral RUNTIME DESTINATION ${QUENDRAL_LIBEXEC_DIR})
install(TARGETS quendral-seal RUNTIME DESTINATION ${QUENDRAL_LIBEXEC_DIR})
install(TARGETS quendral-meter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUENDRAL_SAMPLE_DATA_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quendral/samples)

foreach(program quendral quendral-seal)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${QUENDRAL_LIBEXEC_DIR}/${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)
  ")
endforeach()

# The manual pages and the AppStream metadata carry the version and date of debian/changelog
# (packaging/Version.cmake). The manual pages name the folders of the prefix they are installed
# under, so they are made at install time: "cmake --install --prefix ..." may give another prefix
# than the one configured.
set(QUENDRAL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.metainfo.xml.in
               ${QUENDRAL_PACKAGING_OUT}/${QUENDRAL_APP_ID}.metainfo.xml @ONLY)
install(CODE "
  set(QUENDRAL_VERSION \"${QUENDRAL_VERSION}\")
  set(QUENDRAL_RELEASE_DATE \"${QUENDRAL_RELEASE_DATE}\")
  set(QUENDRAL_PROGRAM_DATE \"${QUENDRAL_PROGRAM_DATE}\")
  set(QUENDRAL_PACKAGE_VERSION \"${QUENDRAL_PACKAGE_VERSION}\")
  set(QUENDRAL_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${QUENDRAL_LIBEXEC_DIR}\")
  set(QUENDRAL_SAMPLES_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/quendral/samples\")
  set(QUENDRAL_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/quendral\")
  # Made straight where they go (the build folder may not be the installer's to write).
  set(man1 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  foreach(page quendral.1 quendral-seal.1 quendral-meter.1)
    message(STATUS \"Installing: \${man1}/\${page}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/\${page}.in\" \"\${man1}/\${page}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${man1}/\${page}\")
  endforeach()
")
install(FILES ${QUENDRAL_PACKAGING_OUT}/${QUENDRAL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# The README, the licence and the udev example. The Debian package takes the licence into its
# copyright file instead, and adds its changelog (debian/).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quendral)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/99-quendral.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quendral/examples)
