# minorminer's C++ headers come from its source distribution on PyPI, fetched
# into the build folder at configure time (never into the source tree).
# MINORMINER_INCLUDE_DIR may name an unpacked copy instead.
set(MINORMINER_VERSION 0.2.22)
# The archive is checked against this digest before anything in it is used.
set(MINORMINER_SHA256 c36128ba3b1abe53cbbd1e98b261ec4eea7ea100ac3188b98758e88ffad540b0)
set(MINORMINER_INCLUDE_DIR "" CACHE PATH "include/ folder of minorminer's source distribution")
if(NOT MINORMINER_INCLUDE_DIR)
  set(_mm_root ${CMAKE_BINARY_DIR}/_deps/minorminer)
  set(_mm_include ${_mm_root}/minorminer-${MINORMINER_VERSION}/include)
  if(NOT EXISTS ${_mm_include}/find_embedding/find_embedding.hpp)
    find_package(Python 3.11 COMPONENTS Interpreter REQUIRED)
    file(MAKE_DIRECTORY ${_mm_root})
    execute_process(
      # Only minorminer as source: its build requirements come as wheels, so
      # reading its metadata compiles nothing.
      COMMAND "${Python_EXECUTABLE}" -m pip download --quiet --no-binary minorminer --no-deps
              minorminer==${MINORMINER_VERSION} -d ${_mm_root}
      RESULT_VARIABLE _mm_result ERROR_VARIABLE _mm_error)
    if(NOT _mm_result EQUAL 0)
      message(FATAL_ERROR "could not download minorminer ${MINORMINER_VERSION}'s source distribution:\n${_mm_error}")
    endif()
    file(SHA256 ${_mm_root}/minorminer-${MINORMINER_VERSION}.tar.gz _mm_digest)
    if(NOT _mm_digest STREQUAL MINORMINER_SHA256)
      file(REMOVE ${_mm_root}/minorminer-${MINORMINER_VERSION}.tar.gz)
      message(FATAL_ERROR "minorminer ${MINORMINER_VERSION}'s source distribution has SHA-256 ${_mm_digest}, "
                          "not the expected ${MINORMINER_SHA256}")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${_mm_root}/minorminer-${MINORMINER_VERSION}.tar.gz DESTINATION ${_mm_root}
         PATTERNS "minorminer-${MINORMINER_VERSION}/include/*")
  endif()
  set(MINORMINER_INCLUDE_DIR ${_mm_include} CACHE PATH "" FORCE)
endif()
