# cmake -DONE=tapetone.js -DOTHER=tapetone-simd.js -P same_loader.cmake: the
# two builds' loaders must be the same but for the name of their WebAssembly
# file, so that the page ships one and points it at either file.
file(READ ${ONE} one)
file(READ ${OTHER} other)
string(REPLACE "tapetone-simd.wasm" "tapetone.wasm" other "${other}")
if(NOT one STREQUAL other)
  message(FATAL_ERROR "${ONE} and ${OTHER} differ beyond the name of their WebAssembly file")
endif()
