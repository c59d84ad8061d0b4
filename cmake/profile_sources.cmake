# The fingerprint of the code a profile is taken of: the SHA-256 of every
# file under src/ and include/, by name. Script mode:
#   cmake -DROOT=<source dir> -DSUM=<file> -P profile_sources.cmake
#     writes the fingerprint to SUM (tools/build-release.sh, after training);
#   cmake -DROOT=<source dir> -DSUM=<file> -DCHECK=ON -P profile_sources.cmake
#     fails unless SUM holds the fingerprint of the code as it is now (every
#     build of a profile-guided tree, before anything is compiled).
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/src/*" "${ROOT}/include/*")
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
  file(SHA256 "${ROOT}/${file}" hash)
  string(APPEND listing "${file} ${hash}\n")
endforeach()
string(SHA256 fingerprint "${listing}")

if(NOT CHECK)
  file(WRITE "${SUM}" "${fingerprint}\n")
  return()
endif()
set(recorded "")
if(EXISTS "${SUM}")
  file(READ "${SUM}" recorded)
  string(STRIP "${recorded}" recorded)
endif()
if(NOT recorded STREQUAL fingerprint)
  get_filename_component(profile "${SUM}" DIRECTORY)
  message(FATAL_ERROR
    "The profile in ${profile} was taken of other sources than these, and g++ would "
    "stop at the functions that changed. Take it again with tools/build-release.sh, "
    "or configure this tree with -DRSCAN_PROFILE_USE= to build without a profile.")
endif()
