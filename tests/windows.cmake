# The Windows suite under wine, in a wine prefix of its own inside the build
# tree. The first start of wine makes the prefix and takes a while, so one setup
# test makes it before the others start. It then leaves one wine server running
# for the whole suite, with wine's own background processes started by then and
# writing nowhere (so that they hold no test's output open): a server that ends
# between two tests can refuse the wine process that starts just then ("recvmsg:
# Connection reset by peer").
set(TAPETONE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# A UTF-8 locale: wine then gives file names to Linux in UTF-8 and a console on a
# terminal writes UTF-8; its Windows side keeps code pages 1252 and 437.
set(TAPETONE_WINE_ENV "WINEPREFIX=${TAPETONE_WINEPREFIX}" "WINEDEBUG=-all" "LC_ALL=C.UTF-8")

add_test(NAME wine_prefix
  COMMAND sh -c "wineboot -i && wineserver -w && (wineserver -p && wineboot) </dev/null >/dev/null 2>&1")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
  ENVIRONMENT "${TAPETONE_WINE_ENV}")
add_test(NAME wine_server_end COMMAND wineserver -k)
set_tests_properties(wine_server_end PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
  ENVIRONMENT "${TAPETONE_WINE_ENV}")

# One test per GoogleTest case, each a run of the suite under wine.
gtest_add_tests(TARGET tapetone_tests SOURCES ${TAPETONE_TEST_SOURCES} TEST_LIST windows_tests)
set_tests_properties(${windows_tests} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
  ENVIRONMENT "${TAPETONE_WINE_ENV}")

# The console (wine gives a real one on a pseudo-terminal), a full device and links.
add_executable(with_code_page with_code_page.cpp)
target_link_libraries(with_code_page PRIVATE tapetone_warnings)
target_link_options(with_code_page PRIVATE -municode)
add_test(NAME windows_wine
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_wine.sh $<TARGET_FILE:tapetone>
          $<TARGET_FILE:with_code_page>)
set_tests_properties(windows_wine PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
  ENVIRONMENT "${TAPETONE_WINE_ENV}")
