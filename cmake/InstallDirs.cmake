# Where `cmake --install` puts the program and its files. On Linux the freedesktop and FHS
# layout: the executables in bin/, the program's images in share/talvo/, the desktop entry and
# the icons in share/applications/ and share/icons/hicolor/. On Windows everything sits in the
# installation folder, the images beside talvo.exe.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR .)  # also where Qt's deployment puts its libraries and plugins
endif()
include(GNUInstallDirs)
if(WIN32)
  set(TALVO_INSTALL_BINDIR .)
  set(TALVO_INSTALL_ASSETDIR .)
  set(TALVO_INSTALLED_ASSET_DIR "")
else()
  set(TALVO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TALVO_INSTALL_ASSETDIR ${CMAKE_INSTALL_DATADIR}/talvo)
  # The asset folder as seen from the executable's folder, so that an installed program finds
  # its images wherever the installation was put.
  file(RELATIVE_PATH TALVO_INSTALLED_ASSET_DIR ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_DATADIR}/talvo)
endif()

# The installed local service keeps its key material and files here (systemd's StateDirectory);
# its certificate authority, ca.pem, is readable by every user.
set(TALVO_SERVICE_STATE_DIR /var/lib/talvo-local-service)
