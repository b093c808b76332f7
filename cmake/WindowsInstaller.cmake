# The Windows installer as a user meets it (included by Packaging.cmake before CPack): Talvo's
# own images on its pages, no licence page (the program comes with no licence text of its own)
# and no components page (there is one part to install), the Finish page starting the plain
# path of talvo.exe, and the registry written in the 64-bit view of a 64-bit program, with
# nothing left behind by the uninstaller but the user's data.
if(NOT WIN32)
  return()
endif()

set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)

# The pages' images, made from assets/ at configure time, so that CPack finds them: the welcome
# and finish pages' side panel (164x314) in the window's dark background with the icon and the
# wordmark, the other pages' header (150x57) on the header's white with the icon.
find_program(TALVO_CONVERT NAMES convert magick DOC "ImageMagick, for the installer's images")
if(TALVO_CONVERT)
  set(_dir ${CMAKE_BINARY_DIR}/installer)
  set(_side ${_dir}/side.bmp)
  set(_header ${_dir}/header.bmp)
  set(_icon ${PROJECT_SOURCE_DIR}/assets/icon.png)
  set(_wordmark ${PROJECT_SOURCE_DIR}/assets/wordmark-transparent.png)
  if(NOT EXISTS ${_side} OR ${_icon} IS_NEWER_THAN ${_side} OR ${_wordmark} IS_NEWER_THAN ${_side})
    file(MAKE_DIRECTORY ${_dir})
    execute_process(
      COMMAND ${TALVO_CONVERT} -size 164x314 "xc:#080808"
              ( ${_icon} -resize 112x112 ) -gravity north -geometry +0+60 -composite
              ( ${_wordmark} -resize 132x ) -gravity north -geometry +0+196 -composite
              -alpha off -type TrueColor BMP3:${_side}
      RESULT_VARIABLE _side_rc)
    execute_process(
      COMMAND ${TALVO_CONVERT} -size 150x57 xc:white
              ( ${_icon} -resize 48x48 ) -gravity east -geometry +6+0 -composite
              -alpha off -type TrueColor BMP3:${_header}
      RESULT_VARIABLE _header_rc)
    if(NOT _side_rc EQUAL 0 OR NOT _header_rc EQUAL 0)
      message(FATAL_ERROR "could not make the installer's images with ${TALVO_CONVERT}")
    endif()
  endif()
  set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${_side})
  set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${_side})
  set(CPACK_NSIS_MUI_HEADERIMAGE ${_header})
else()
  message(FATAL_ERROR "ImageMagick is missing (scripts/setup): the installer needs its images")
endif()

# The Start-menu entry and the Finish page's program, by their plain paths.
set(CPACK_NSIS_MUI_FINISHPAGE_RUN talvo.exe)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Talvo.lnk' '$INSTDIR\\\\talvo.exe'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Talvo.lnk'")

# CPack's own script, changed where no setting reaches: the 64-bit registry view from the start
# of the installer and of the uninstaller (the uninstall entry, the installation folder, the
# Start-menu folder), no components page, the Finish page's plain path, and the vendor's key
# removed once it is empty.
set(_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
if(NOT EXISTS ${_template})
  message(FATAL_ERROR "CPack's NSIS script ${_template} is missing")
endif()
file(READ ${_template} _nsis)
function(_talvo_nsis_replace from to)
  string(FIND "${_nsis}" "${from}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "CPack's NSIS script has no \"${from}\": the installer needs a look")
  endif()
  string(REPLACE "${from}" "${to}" _nsis "${_nsis}")
  set(_nsis "${_nsis}" PARENT_SCOPE)
endfunction()
_talvo_nsis_replace("Function .onInit\n" "Function .onInit\n  SetRegView 64\n")
_talvo_nsis_replace("Function un.onInit\n" "Function un.onInit\n  SetRegView 64\n")
_talvo_nsis_replace("@CPACK_NSIS_PAGE_COMPONENTS@" "")
_talvo_nsis_replace("@CPACK_NSIS_INSTALLER_MUI_FINISHPAGE_RUN_CODE@"
                    "!define MUI_FINISHPAGE_RUN \"$INSTDIR\\@CPACK_NSIS_MUI_FINISHPAGE_RUN@\"")
_talvo_nsis_replace(
  "  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"\n"
  "  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"\n  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\"\n")
file(WRITE ${CMAKE_BINARY_DIR}/installer/template/NSIS.template.in "${_nsis}")
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_BINARY_DIR}/installer/template)
