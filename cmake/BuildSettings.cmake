# Build settings: the addresses of the services, the shared keys and the extra trust anchor.
# They are compiled into a generated header. The defaults point at the local service on
# loopback, whose key material is made at configure time, so a plain build works out of the box.
# A build for other servers sets every TALVO_* value below on the command line.

# Each build tree gets its own loopback port, so that several build trees can run their
# local services side by side.
string(MD5 _bin_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_bin_hash}" 0 4 _bin_hash4)
math(EXPR _default_port "20000 + (0x${_bin_hash4} % 20000)")
set(TALVO_LOCAL_PORT ${_default_port} CACHE STRING "Loopback port of the local service for this build")
set(TALVO_LOCAL_STATE_DIR "${CMAKE_BINARY_DIR}/local-service" CACHE PATH
    "Key material and files of the local service")
option(TALVO_LOCAL_KEYS "Make the local service's key material at configure time" ON)

if(TALVO_LOCAL_KEYS)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/local-service-keys ${TALVO_LOCAL_STATE_DIR}
    RESULT_VARIABLE _keys_rc)
  if(NOT _keys_rc EQUAL 0)
    message(FATAL_ERROR "could not make the local service's key material in ${TALVO_LOCAL_STATE_DIR}")
  endif()
  file(READ ${TALVO_LOCAL_STATE_DIR}/api_key _local_api_key)
  file(READ ${TALVO_LOCAL_STATE_DIR}/analytics_key _local_analytics_key)
  string(STRIP "${_local_api_key}" _local_api_key)
  string(STRIP "${_local_analytics_key}" _local_analytics_key)
  set(_local_jwt_pub_file ${TALVO_LOCAL_STATE_DIR}/jwt_public.pem)
  set(_local_ca_file ${TALVO_LOCAL_STATE_DIR}/ca.pem)
else()
  set(_local_api_key "")
  set(_local_analytics_key "")
  set(_local_jwt_pub_file "")
  set(_local_ca_file "")
endif()

set(_local_base "https://127.0.0.1:${TALVO_LOCAL_PORT}")
set(TALVO_SERVER_URL "${_local_base}/transcribe" CACHE STRING "Dictation endpoint")
set(TALVO_MEETING_URL "${_local_base}/meeting/transcribe" CACHE STRING "Meeting-chunk endpoint")
set(TALVO_AUTH_URL "${_local_base}/api/v1" CACHE STRING "Account API base")
set(TALVO_UPDATE_CHECK_URL "${_local_base}/vesk-durazod/version.json" CACHE STRING "Version file")
set(TALVO_WEBSITE_HOST "localhost" CACHE STRING "Website host name shown to the user")
set(TALVO_ANALYTICS_HOST "${_local_base}" CACHE STRING "Analytics host (HTTPS)")
set(TALVO_ANALYTICS_KEY "${_local_analytics_key}" CACHE STRING "Analytics project key (secret)")
set(TALVO_DURAZOD_API_KEY "${_local_api_key}" CACHE STRING "Shared API key (secret)")
set(TALVO_JWT_PUB_FILE "${_local_jwt_pub_file}" CACHE FILEPATH "PEM public key that signs sign-in tokens")
set(TALVO_EXTRA_CA_FILE "${_local_ca_file}" CACHE FILEPATH
    "Extra certificate authority trusted besides the system store (empty for none)")

if(TALVO_JWT_PUB_FILE AND EXISTS "${TALVO_JWT_PUB_FILE}")
  file(READ "${TALVO_JWT_PUB_FILE}" TALVO_JWT_PUB)
else()
  set(TALVO_JWT_PUB "")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/talvo/build_settings.h @ONLY)
set(TALVO_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
