# The licence texts of the libraries that ship with the program (included by Packaging.cmake).
#
# Windows: Qt's, OpenSSL's, curl's and the compiler runtime's DLLs are installed beside
# talvo.exe, so their copyright and licence texts go with them, into the folder "licenses"
# there, with THIRD-PARTY-NOTICES.txt naming each DLL's texts. The libraries are built from
# Debian's source packages (scripts/build-win-deps), whose copyright files this machine holds
# for the same versions, with the full licence texts they name from /usr/share/common-licenses.
#
# Debian: the program links the system's libraries, whose packages carry their own copyright
# files; the package's copyright file (/usr/share/doc/talvo/copyright) names them and their
# licences.

function(_talvo_require_file path what)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing (${what}): run scripts/setup")
  endif()
endfunction()

if(WIN32 AND MINGW)
  set(_dir ${CMAKE_BINARY_DIR}/licenses)
  file(MAKE_DIRECTORY ${_dir})
  set(_doc /usr/share/doc)
  set(_common /usr/share/common-licenses)
  # name in the folder, source, what it covers
  set(_texts
      "Qt.txt|${_doc}/libqt6core6/copyright"
      "OpenSSL.txt|${_doc}/libssl3/copyright"
      "curl.txt|${_doc}/libcurl4/copyright"
      "GCC-runtime.txt|${_doc}/gcc-mingw-w64-base/copyright"
      "mingw-w64-runtime.txt|${_doc}/mingw-w64-common/copyright"
      "LGPL-3.txt|${_common}/LGPL-3"
      "GPL-3.txt|${_common}/GPL-3"
      "GPL-2.txt|${_common}/GPL-2"
      "Apache-2.0.txt|${_common}/Apache-2.0")
  set(_installed)
  foreach(entry ${_texts})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 _name)
    list(GET entry 1 _source)
    _talvo_require_file(${_source} "a licence text for the Windows program")
    configure_file(${_source} ${_dir}/${_name} COPYONLY)
    list(APPEND _installed ${_dir}/${_name})
  endforeach()

  set(_versions "")
  if(EXISTS ${TALVO_WIN_DEPS}/VERSIONS)
    file(READ ${TALVO_WIN_DEPS}/VERSIONS _versions)
  endif()
  file(WRITE ${_dir}/THIRD-PARTY-NOTICES.txt
"Talvo for Windows ships these libraries beside talvo.exe, each under its own licence. Their
copyright notices and licence texts are in this folder. The libraries were built from the
Debian source packages of these versions, which hold their complete sources:

${_versions}
Qt 6 (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll)
  The Qt Company Ltd. and other contributors. Used under the GNU Lesser General Public
  License version 3: Qt.txt (the copyright notices), LGPL-3.txt and GPL-3.txt (which the LGPL
  supplements); parts of Qt are also offered under GPL-2.txt. You may replace these DLLs with
  your own build of the same Qt version.

OpenSSL 3 (libcrypto-3-x64.dll, libssl-3-x64.dll)
  The OpenSSL Project Authors. Apache License 2.0: OpenSSL.txt, Apache-2.0.txt.

curl (libcurl-4.dll)
  Daniel Stenberg and many contributors. The curl licence: curl.txt.

The GCC runtime (libstdc++-6.dll, libgcc_s_seh-1.dll)
  The Free Software Foundation. GNU General Public License version 3 with the GCC Runtime
  Library Exception: GCC-runtime.txt, GPL-3.txt.

The mingw-w64 runtime (libwinpthread-1.dll)
  The mingw-w64 project. Its permissive licences: mingw-w64-runtime.txt.
")
  list(APPEND _installed ${_dir}/THIRD-PARTY-NOTICES.txt)
  install(FILES ${_installed} DESTINATION ${TALVO_INSTALL_BINDIR}/licenses COMPONENT talvo)
elseif(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo COMPONENT talvo)
endif()
