# Desktop integration and packages. `cmake --install` lays out two components: "talvo" (the
# program, its images, and on Linux its desktop entry and icons) and "local_service" (the local
# service and its systemd unit, Linux only). CPack makes a Debian package of each on Linux
# (talvo, talvo-local-service) and an NSIS installer of the program on Windows.

# A target that builds everything the packages hold and nothing else, so that packaging a
# build tree does not need its tests and benchmarks (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
add_custom_target(packaged)
foreach(target talvo talvo-local-service)
  if(TARGET ${target})
    add_dependencies(packaged ${target})
  endif()
endforeach()

# The two images: beside talvo.exe on Windows, in share/talvo elsewhere, where base_file finds
# them.
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.png ${PROJECT_SOURCE_DIR}/assets/wordmark-transparent.png
        DESTINATION ${TALVO_INSTALL_ASSETDIR} COMPONENT talvo)

if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/talvo.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT talvo)

  # The icon theme's sizes, scaled from assets/icon.png at build time.
  set(_sizes 16 22 24 32 48 64 128 256)
  find_program(TALVO_CONVERT NAMES convert DOC "ImageMagick's convert, for the icon sizes")
  set(_icons)
  foreach(size ${_sizes})
    set(_dir ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps)
    if(TALVO_CONVERT)
      add_custom_command(
        OUTPUT ${_dir}/talvo.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
        COMMAND ${TALVO_CONVERT} ${PROJECT_SOURCE_DIR}/assets/icon.png -filter Lanczos
                -resize ${size}x${size} -strip -define png:exclude-chunks=date,time
                PNG32:${_dir}/talvo.png
        DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon.png
        COMMENT "Scaling the icon to ${size}x${size}" VERBATIM)
      list(APPEND _icons ${_dir}/talvo.png)
      install(FILES ${_dir}/talvo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              COMPONENT talvo)
    endif()
  endforeach()
  if(TALVO_CONVERT)
    add_custom_target(talvo_icons ALL DEPENDS ${_icons})
    add_dependencies(packaged talvo_icons)
  else()
    message(WARNING "ImageMagick's convert is missing (scripts/setup): only the 256x256 icon is installed")
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME talvo.png COMPONENT talvo)
  endif()
endif()

if(WIN32 AND MINGW)
  # The libraries beside talvo.exe: Qt's, its platform plug-in, OpenSSL's, curl's and the
  # compiler's runtime, copied stripped into the build tree (cmake/WindowsRuntime.cmake).
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsRuntime.cmake)
elseif(WIN32 AND TARGET talvo)
  # Qt's libraries and plugins beside talvo.exe (windeployqt), the other libraries it loads
  # (libcurl, OpenSSL, zlib) from the folders they were found in, and the compiler's runtime.
  qt_generate_deploy_app_script(TARGET talvo OUTPUT_SCRIPT _qt_deploy NO_UNSUPPORTED_PLATFORM_ERROR
                                NO_TRANSLATIONS)
  install(SCRIPT ${_qt_deploy} COMPONENT talvo)
  set(_library_dirs $<TARGET_FILE_DIR:talvo>)
  if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
    list(APPEND _library_dirs ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin)
  endif()
  install(RUNTIME_DEPENDENCY_SET talvo_libraries
          DESTINATION ${TALVO_INSTALL_BINDIR} COMPONENT talvo
          PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^Qt6"
          POST_EXCLUDE_REGEXES "[Ss]ystem32/"
          DIRECTORIES ${_library_dirs})
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${TALVO_INSTALL_BINDIR})
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT talvo)
  include(InstallRequiredSystemLibraries)
endif()

# ---- CPack
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_CONTACT "Talvo developers <developers@talvo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Talvo)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENT_TALVO_DISPLAY_NAME "Talvo")
set(CPACK_COMPONENT_TALVO_REQUIRED ON)
set(CPACK_COMPONENT_LOCAL_SERVICE_DISPLAY_NAME "Talvo local service")

if(WIN32)
  set(CPACK_GENERATOR NSIS)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation in the notification area")
  set(CPACK_COMPONENTS_ALL talvo)
  set(CPACK_NSIS_PACKAGE_NAME Talvo)
  # A 64-bit program: "Program Files", not "Program Files (x86)".
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_NSIS_DISPLAY_NAME Talvo)
  set(CPACK_NSIS_INSTALLED_ICON_NAME talvo.exe)
  if(TALVO_PROGRAM_ICON)
    set(CPACK_NSIS_MUI_ICON ${TALVO_PROGRAM_ICON})
    set(CPACK_NSIS_MUI_UNIICON ${TALVO_PROGRAM_ICON})
  endif()
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # The pages, the Start-menu entry and the registry view: cmake/WindowsInstaller.cmake.
  # Uninstalling ends launching at log-in (the program's Run value); the user's data in
  # %APPDATA%\Talvo stays.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
      "DeleteRegValue HKCU 'Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run' 'Talvo'")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL talvo local_service)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries' packages come from dpkg-shlibdeps; only what no library names is listed.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_TALVO_PACKAGE_NAME talvo)
  # dpkg-shlibdeps gives each linked library's package at the version of the newest symbol the
  # program calls: libcurl4 (>= 7.56.1). The HTTPS requests also set options that came later
  # (CURLOPT_PROTOCOLS_STR in 7.85.0, CURLOPT_PREREQFUNCTION in 7.80.0), which no symbol
  # shows, so that floor is stated here beside what it computes.
  set(CPACK_DEBIAN_TALVO_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
  set(CPACK_DEBIAN_TALVO_PACKAGE_RECOMMENDS "ca-certificates, hicolor-icon-theme")
  set(CPACK_DEBIAN_TALVO_PACKAGE_SUGGESTS talvo-local-service)
  # Each description's first line is its package's summary (so CPACK_PACKAGE_DESCRIPTION_SUMMARY,
  # which CPack would put before it, stays unset here).
  set(CPACK_DEBIAN_TALVO_DESCRIPTION
      "Push-to-talk dictation in the notification area
Hold a Windows (Super) key together with a Ctrl key and speak; let go of the
Windows key and the words are transcribed and pasted where the cursor is.")

  set(CPACK_DEBIAN_LOCAL_SERVICE_PACKAGE_NAME talvo-local-service)
  set(CPACK_DEBIAN_LOCAL_SERVICE_PACKAGE_SECTION net)
  # The speech models that the service transcribes English with; they are data, not libraries.
  set(CPACK_DEBIAN_LOCAL_SERVICE_PACKAGE_DEPENDS "pocketsphinx-en-us, passwd")
  set(CPACK_DEBIAN_LOCAL_SERVICE_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm
      ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_LOCAL_SERVICE_DESCRIPTION
      "Local HTTPS service for Talvo: transcription, account API and website
Serves on loopback what Talvo asks of its services: dictation and meeting
transcription (offline, English), the e-mail code sign-in (the code is written
to the service's log and outbox instead of being mailed), the version file and
the analytics endpoint. What of its key material is missing (certificate
authority, server certificate, token-signing key, keys) is made at first start
in ${TALVO_SERVICE_STATE_DIR}.")
endif()

include(${PROJECT_SOURCE_DIR}/cmake/ThirdPartyNotices.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/WindowsInstaller.cmake)
include(CPack)
