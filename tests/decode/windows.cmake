# The decoder's suite under wine: the tests that hold for every platform (the
# core, the reader, merging, the promise of the verdicts, the example recording)
# from the same sources, and tapetone-decode.exe run as a real Windows process
# against the Linux program on the same recordings (windows_decode.sh). The wine
# prefix is the one tests/windows.cmake makes (the `wine` fixture).
if(NOT TAPETONE_TESTS_ENABLED)
  return()
endif()
include(GoogleTest)
set(TAPETONE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TAPETONE_WINE_ENV "WINEPREFIX=${TAPETONE_WINEPREFIX}" "WINEDEBUG=-all" "LC_ALL=C.UTF-8")

set(TAPETONE_DECODE_WINDOWS_TEST_SOURCES copies_test.cpp core_test.cpp ear_test.cpp
    example_test.cpp property_test.cpp reader_test.cpp stereo_test.cpp)
add_executable(tapetone_decode_tests ${TAPETONE_DECODE_WINDOWS_TEST_SOURCES} ear_scalar.cpp
               recording.cpp tape_channel.cpp verdict.cpp)
target_link_libraries(tapetone_decode_tests PRIVATE tapetone_warnings tapetone_testlib
                      tapetone_decode_cli GTest::gtest_main)
target_compile_definitions(tapetone_decode_tests PRIVATE
  TAPETONE_DECODE_EXE="$<TARGET_FILE:tapetone-decode>" TAPETONE_VERSION="${PROJECT_VERSION}"
  TAPETONE_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
# Beside the DLLs, as the program is.
set_target_properties(tapetone_decode_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(tapetone_decode_tests tapetone tapetone-decode)
gtest_add_tests(TARGET tapetone_decode_tests SOURCES ${TAPETONE_DECODE_WINDOWS_TEST_SOURCES}
                TEST_LIST decode_windows_tests)
set_tests_properties(${decode_windows_tests} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
  ENVIRONMENT "${TAPETONE_WINE_ENV}")
# These make (or pass) their recordings through sox, a Linux program: wine starts it, but a
# Windows process cannot wait for its end, so the test reads a file still
# being written. They hear with the same core as on Linux, where they run;
# windows_decode.sh gives the Windows program sox's files from the Linux side.
set_tests_properties(Core.BlocksOfAnySizeHearTheSamePrograms Core.ADecoderStartedAnewHearsAsANewOne
  Ear.WithAndWithoutSse2AlikeBitForBit ExampleRecording.ACutCopyIsDamagedAndMendedByTheWholeOne
  Stereo.AzimuthBetweenTheChannels Stereo.EarsHeardAheadHearAlike
  Verdict.TapeChannelThroughCodecsOkIsExactAndDamageIsNamed PROPERTIES DISABLED TRUE)

# tapetone-decode.exe against the Linux tapetone-decode (TAPETONE_LINUX_BUILD,
# a native build with the decoder) on recordings that the Linux tapetone and sox
# make: formats, failures, Ctrl-C, --listen through a sound server of its own.
set(TAPETONE_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "A native build with tapetone-decode, for the Windows program's comparisons")
add_test(NAME windows_decode
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_decode.sh $<TARGET_FILE:tapetone-decode>
          ${TAPETONE_LINUX_BUILD} ${PROJECT_SOURCE_DIR}/examples)
set_tests_properties(windows_decode PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
  ENVIRONMENT "${TAPETONE_WINE_ENV}")
