# The decoder's rooms that the web page builds too, listed once for the native
# build and the page:
# - the core: blocks of float samples in, programs with their verdicts out; no
#   file access, no sound library, no terminal;
# - the report: what a person sees of a program (the image's name, a line of
#   the table, a JSON object), shared by the command line and the page.
set(TAPETONE_DECODE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core/assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/copies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/ear.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/leader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/forward.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/block_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/backward.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/count_proof.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/watch.cpp
)
set(TAPETONE_DECODE_REPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/report/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report/guidance.cpp
)
