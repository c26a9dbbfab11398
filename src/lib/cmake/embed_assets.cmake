# Build-time step: packs a folder of built web assets into a GResource bundle (zlib-compressed
# where it helps) and writes the C source that embeds it. Runs on every build so a fresh
# `npm run build` is always picked up; outputs are rewritten only when their content changes.
#
# Variables: ASSET_DIR, OUT_C, NAME (C identifier prefix), COMPILER (glib-compile-resources).
if(NOT EXISTS "${ASSET_DIR}/index.html")
  message(FATAL_ERROR "\n  The interface bundle is missing: ${ASSET_DIR}/index.html does not exist.\n"
                      "  Build it first with `npm run build` at the repository root.\n")
endif()

file(GLOB_RECURSE files RELATIVE "${ASSET_DIR}" "${ASSET_DIR}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/mirevo/assets\">\n")
foreach(f IN LISTS files)
  # Already-compressed formats gain nothing from zlib and cost start-up time to inflate.
  if(f MATCHES "\\.(png|jpe?g|gif|webp|avif|woff2?|gz|br|zip|mp3|ogg|mp4|webm)$")
    string(APPEND xml "    <file>${f}</file>\n")
  else()
    string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

get_filename_component(out_dir "${OUT_C}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT_C}.xml.tmp" "${xml}")
execute_process(
  COMMAND "${COMPILER}" --sourcedir=${ASSET_DIR} --target=${OUT_C}.tmp --generate-source
          --c-name=${NAME} "${OUT_C}.xml.tmp"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${ASSET_DIR}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_C}.tmp" "${OUT_C}")
file(REMOVE "${OUT_C}.tmp" "${OUT_C}.xml.tmp")
