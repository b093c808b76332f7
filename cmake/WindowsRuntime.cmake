# The DLLs that talvo.exe and the test programs load, for a mingw-w64 build: Qt's libraries and
# its windows platform plug-in, OpenSSL's and curl's libraries (from the prefix of
# scripts/build-win-deps) and the compiler's runtime. They are copied, stripped, beside the
# programs in the build tree, so that the programs run from there, and installed beside
# talvo.exe.
if(NOT (WIN32 AND MINGW))
  return()
endif()

if(NOT TALVO_WIN_DEPS)
  message(FATAL_ERROR "TALVO_WIN_DEPS is not set: run scripts/build-win-deps and pass the prefix it prints")
endif()
find_program(TALVO_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)

set(_runtime)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "the compiler's ${dll} was not found")
  endif()
  list(APPEND _runtime ${_path})
endforeach()
foreach(dll Qt6Core Qt6Gui Qt6Widgets libcrypto-3-x64 libssl-3-x64 libcurl-4)
  set(_path ${TALVO_WIN_DEPS}/bin/${dll}.dll)
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "${_path} is missing: run scripts/build-win-deps again")
  endif()
  list(APPEND _runtime ${_path})
endforeach()
set(_platform_plugin ${TALVO_WIN_DEPS}/plugins/platforms/qwindows.dll)

# Copies a DLL, stripped, into a folder of the build tree when the source is newer.
function(_talvo_stage_dll source folder)
  get_filename_component(_name ${source} NAME)
  set(_target ${folder}/${_name})
  if(NOT EXISTS ${_target} OR ${source} IS_NEWER_THAN ${_target})
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${TALVO_MINGW_STRIP} --strip-unneeded -o ${_target} ${source}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not strip ${source}")
    endif()
  endif()
endfunction()

foreach(dll ${_runtime})
  _talvo_stage_dll(${dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  get_filename_component(_name ${dll} NAME)
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_name} DESTINATION ${TALVO_INSTALL_BINDIR}
          COMPONENT talvo)
endforeach()
_talvo_stage_dll(${_platform_plugin} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms/qwindows.dll
        DESTINATION ${TALVO_INSTALL_BINDIR}/platforms COMPONENT talvo)
# The test programs that use Qt Test load it from the build tree; it is not installed.
if(EXISTS ${TALVO_WIN_DEPS}/bin/Qt6Test.dll)
  _talvo_stage_dll(${TALVO_WIN_DEPS}/bin/Qt6Test.dll ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
