# The Debian package (cpack -G DEB in the build folder): the install rules above, staged under
# /usr. Its dependencies are read from the libraries the program links (dpkg-shlibdeps); the
# program's own libraries lie in its folder, which the program finds through its $ORIGIN run path.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimora)
set(CPACK_PACKAGE_VENDOR Glimora)
set(CPACK_PACKAGE_CONTACT "Glimora developers <support@glimora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ambient lighting: LED strips lit from the screen and music")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Glimora drives addressable RGB LED strips around a monitor through USB-serial LED "
       "controllers: it finds the controllers on the serial ports and lights the strips from the "
       "screen, the music played and colour effects.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed programs and libraries carry no debugging information, as Debian's do.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts of its dialogs in the program's languages are looked for at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
# Packing installs what is built: it builds nothing first, so that the package of a tree built for
# running (scripts/run) is made without building the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
