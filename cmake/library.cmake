# One static library for each folder of src/, and the target `quorvan_library` that links them all.

# The archives where the system has them, so that the module needs only the C and C++ run-time libraries.
# Debian builds them with -fPIC; the module's version script keeps their symbols to itself.
# A variable of its own, so that a build folder that found the shared library before looks again.
find_library(TOMMATH_ARCHIVE NAMES libtommath.a tommath REQUIRED)
find_library(BZIP2 bz2 REQUIRED)

# Standard headers only, so that no change of ours rebuilds the precompiled header.
file(CONFIGURE OUTPUT precompiled.cpp CONTENT "")
add_library(quorvan_precompiled OBJECT ${PROJECT_BINARY_DIR}/precompiled.cpp)
target_precompile_headers(quorvan_precompiled PRIVATE
  <algorithm> <array> <atomic> <bit> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional>
  <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# Gives `target` the include path and the precompiled header.
function(quorvan_configure target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${target} REUSE_FROM quorvan_precompiled)
endfunction()

set(floors "")
file(GLOB folders CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src src/*)
list(REMOVE_ITEM folders js)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS src/${folder}/*.cpp)
  if(sources)
    add_library(quorvan_${folder} STATIC ${sources})
    quorvan_configure(quorvan_${folder})
    list(APPEND floors quorvan_${folder})
  endif()
endforeach()

string(TIMESTAMP build_date "%b %d %Y" UTC)
string(REPLACE " 0" "  " build_date "${build_date}")
set_source_files_properties(src/runtime/version.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUORVAN_VERSION=\"${PROJECT_VERSION}\";QUORVAN_BUILD_DATE=\"${build_date}\""
  SKIP_PRECOMPILE_HEADERS ON)

# A group, because a low class may have members that a higher floor defines.
list(JOIN floors "," floors)
add_library(quorvan_library INTERFACE)
target_link_libraries(quorvan_library INTERFACE "$<LINK_GROUP:RESCAN,${floors}>" ${TOMMATH_ARCHIVE} ${BZIP2})
