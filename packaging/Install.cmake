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
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUENDRAL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quendral maintainers <maintainers@quendral.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Update the method data of a photometer over a serial port")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quendral)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
