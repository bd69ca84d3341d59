# The fuzz targets (fuzz/) are built by clang in a project of their own under build/fuzz, and
# each runs for a few seconds among the tests. Without clang or its fuzzer runtime they are
# skipped, saying why.
find_program(TARUVIO_CLANGXX NAMES clang++-14 clang++)
set(fuzz_unavailable "")
if(NOT TARUVIO_CLANGXX)
  set(fuzz_unavailable "clang++ is not installed (Debian: clang libclang-rt-14-dev)")
else()
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${TARUVIO_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp
            -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_result EQUAL 0)
    set(fuzz_unavailable
        "${TARUVIO_CLANGXX} cannot link -fsanitize=fuzzer (Debian: libclang-rt-14-dev)")
  endif()
endif()

set(fuzz_targets connection_text values reader_output mdb_reader sheet_xlsx sheet_ods sheet_xls sheet_csv)
if(fuzz_unavailable)
  message(STATUS "Fuzz targets skipped: ${fuzz_unavailable}")
  foreach(target IN LISTS fuzz_targets)
    add_test(NAME fuzz_${target}
             COMMAND bash -c "echo 'SKIP: ${fuzz_unavailable}'; exit 77")
    set_tests_properties(fuzz_${target} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

include(ExternalProject)
ExternalProject_Add(taruvio_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TARUVIO_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DTARUVIO_WERROR=${TARUVIO_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

get_filename_component(fuzz_fixtures ${CMAKE_SOURCE_DIR}/../shared/fixtures ABSOLUTE)
foreach(target IN LISTS fuzz_targets)
  add_test(NAME fuzz_${target}
           COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/fuzz/fuzz_${target}
                   ${target} 5)
  set_tests_properties(fuzz_${target} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 180
    ENVIRONMENT "TARUVIO_FUZZ_SHORT=1;TARUVIO_SHARED_FIXTURES=${fuzz_fixtures};TARUVIO_FUZZ_ARTIFACTS=${CMAKE_BINARY_DIR}/fuzz-artifacts")
endforeach()
