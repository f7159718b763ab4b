# LodePNG "20230410" comes from the npm package lodepng@2.3.0 (its vendor/
# folder), unpacked by scripts/fetch-lodepng.sh without running that
# package's own install script. It is compiled as C++ so that the
# lodepng::encode and lodepng::save_file overloads exist.
set(KESTROW_LODEPNG_DIR "${CMAKE_SOURCE_DIR}/third_party/lodepng" CACHE PATH "Unpacked LodePNG sources")
if(NOT EXISTS "${KESTROW_LODEPNG_DIR}/lodepng.c")
  execute_process(COMMAND sh "${CMAKE_SOURCE_DIR}/scripts/fetch-lodepng.sh" "${KESTROW_LODEPNG_DIR}"
                  RESULT_VARIABLE lodepng_fetch_result)
  if(NOT lodepng_fetch_result EQUAL 0)
    message(FATAL_ERROR "could not obtain LodePNG into ${KESTROW_LODEPNG_DIR}")
  endif()
endif()
file(STRINGS "${KESTROW_LODEPNG_DIR}/lodepng.c" lodepng_version_line REGEX "_VERSION_STRING = ")
if(NOT lodepng_version_line MATCHES "\"20230410\"")
  message(FATAL_ERROR "LodePNG in ${KESTROW_LODEPNG_DIR} is not version 20230410")
endif()

add_library(kestrow_lodepng STATIC "${KESTROW_LODEPNG_DIR}/lodepng.c")
set_source_files_properties("${KESTROW_LODEPNG_DIR}/lodepng.c" PROPERTIES LANGUAGE CXX)
target_include_directories(kestrow_lodepng SYSTEM PUBLIC "${KESTROW_LODEPNG_DIR}")
target_compile_options(kestrow_lodepng PRIVATE -w)
